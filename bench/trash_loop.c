/* The floor of a move to the trash: a recursive getdents64 walk that, for
 * each selected name, stats it once (for its size), writes its info file
 * (openat with O_CREAT | O_EXCL, one write, close) and renames it into the
 * trash's files/ without replacing anything (renameat2 RENAME_NOREPLACE),
 * writing one buffered line per name; then one syncfs of the trash's file
 * system. It selects names ending in ".tmp" (any case) that do not start
 * with a dot, as kerv32 -T -R 'DIR/*.tmp' does, and handles no name taken
 * in the trash: the tree it is given has no two files of one name. Path=
 * holds the path as it is (the bench's names need no escaping).
 *
 *   trash_loop DIR TRASH    (TRASH/files and TRASH/info are made if missing)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int files_fd, info_fd;
static char out[1 << 16];
static size_t out_len;

static void put(const char *text, size_t len) {
  if (out_len + len > sizeof out) {
    fwrite(out, 1, out_len, stdout);
    out_len = 0;
  }
  memcpy(out + out_len, text, len);
  out_len += len;
}

static long long total;

/* DeletionDate=, made once a second. */
static const char *now_text(void) {
  static time_t last = -1;
  static char text[32];
  time_t now = time(NULL);
  if (now != last) {
    struct tm local;
    localtime_r(&now, &local);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    last = now;
  }
  return text;
}

static int trash_one(int dir, const char *path, size_t path_len, const char *name, size_t name_len) {
  char info_name[NAME_MAX + 16];
  snprintf(info_name, sizeof info_name, "%s.trashinfo", name);
  char text[PATH_MAX + 128];
  int text_len = snprintf(text, sizeof text, "[Trash Info]\nPath=%.*s%s\nDeletionDate=%s\n", (int)path_len, path, name,
                          now_text());
  int fd = openat(info_fd, info_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (write(fd, text, (size_t)text_len) != text_len) {
    close(fd);
    unlinkat(info_fd, info_name, 0);
    return -1;
  }
  close(fd);
  if (renameat2(dir, name, files_fd, name, RENAME_NOREPLACE) != 0) {
    unlinkat(info_fd, info_name, 0);
    return -1;
  }
  put("File ", 5);
  put(path, path_len);
  put(name, name_len);
  put(" trashed!\n", 10);
  return 0;
}

static void walk(int dir, char *path, size_t path_len) {
  char buf[32768];
  for (;;) {
    ssize_t got = getdents64(dir, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t pos = 0; pos < got;) {
      struct dirent64 *d = (struct dirent64 *)(buf + pos);
      pos += d->d_reclen;
      const char *name = d->d_name;
      if (name[0] == '.') continue;
      size_t len = strlen(name);
      if (d->d_type == DT_DIR) {
        int child = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        memcpy(path + path_len, name, len);
        path[path_len + len] = '/';
        walk(child, path, path_len + len + 1);
        close(child);
        continue;
      }
      if (len < 4 || strcasecmp(name + len - 4, ".tmp") != 0) continue;
      struct stat st;
      if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (trash_one(dir, path, path_len, name, len) == 0) total += st.st_size;
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  static char path[1 << 16];
  if (!realpath(argv[1], path)) return 1;
  size_t len = strlen(path);
  if (path[len - 1] != '/') path[len++] = '/';
  int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (dir < 0) return 1;
  mkdir(argv[2], 0700);
  int trash = open(argv[2], O_RDONLY | O_DIRECTORY);
  if (trash < 0) return 1;
  mkdirat(trash, "files", 0700);
  mkdirat(trash, "info", 0700);
  files_fd = openat(trash, "files", O_RDONLY | O_DIRECTORY);
  info_fd = openat(trash, "info", O_RDONLY | O_DIRECTORY);
  if (files_fd < 0 || info_fd < 0) return 1;
  walk(dir, path, len);
  fwrite(out, 1, out_len, stdout);
  printf("\nTotal trashed : %lld bytes\n", total);
  fflush(stdout);
  return syncfs(files_fd) == 0 ? 0 : 1;
}
