// Spec lists compared as what they are: sets of specs.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "matching/matching.h"

namespace kerv::testing {

// What List holds, as a set.
inline std::set<std::string> SpecSet(const TSpecList& List) {
  const std::vector<std::string> Specs = List.Normalised();
  return {Specs.begin(), Specs.end()};
}

// What a list of these specs would hold, as a set.
inline std::set<std::string> SpecSet(const std::vector<std::string>& Specs, const TPathRules& Rules = NativeRules()) {
  TSpecList List(Rules);
  for (const std::string& Spec : Specs) List.Add(Spec);
  return SpecSet(List);
}

}  // namespace kerv::testing
