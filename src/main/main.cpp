/*
 * Passes Argc and the arguments from the platform's Arguments to TKerv::Run, whose result becomes
 * the exit code.
 */
#include "platform/platform.h"
#include "remover/remover.h"

int main(int Argc, char** Argv) {
  kerv::TKerv Kerv;
  const char* const* Arguments = kerv::NativePlatform().Arguments(Argc, Argv);
  return Kerv.Run(Argc, Arguments);
}
