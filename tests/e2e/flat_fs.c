/* A FUSE file system for the end-to-end tests: it passes every call through to
 * a backing folder, except the two that give a file a name only if that name
 * is free. Hard links are not there at all, and a rename with flags
 * (RENAME_NOREPLACE) is refused, as on FAT and on some FUSE and CIFS mounts.
 *
 *   flat_fs BACKING MOUNTPOINT -f
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

/* Absolute path of the backing folder, filled by realpath in main; each FUSE path starts with "/"
   and is appended to it as it stands. */
static char backing[PATH_MAX];

/* snprintf returns the length it would have written, so a result of PATH_MAX or more means the
   joined path was cut short; the call then fails with ENAMETOOLONG. Example: backing "/tmp/b" and
   path "/x" give "/tmp/b/x". */
static int backed(char* out, const char* path) {
  if (snprintf(out, PATH_MAX, "%s%s", backing, path) >= PATH_MAX) return -ENAMETOOLONG;
  return 0;
}

/* The buffer is declared outside the do-while so it stays visible to the caller, and a failure
   returns from the calling function, so this fits only handlers that return a FUSE error code. */
#define BACKED(var, path)       \
  char var[PATH_MAX];           \
  do {                          \
    int failed = backed(var, path); \
    if (failed) return failed;  \
  } while (0)

/* libc calls give -1 and set errno, while FUSE wants the negated errno: a missing file becomes
   -ENOENT. Non-negative values pass through, so byte counts from read and write reach FUSE. */
static int result(int rc) { return rc < 0 ? -errno : rc; }

/* With an open file, the descriptor saved by open or create is used; otherwise lstat reports a
   symlink itself, not its target. */
static int flat_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi != NULL) return result(fstat((int)fi->fh, st));
  BACKED(p, path);
  return result(lstat(p, st));
}

static int flat_readlink(const char* path, char* buf, size_t size) {
  BACKED(p, path);
  /* readlink writes no terminator, so one byte is held back for it; longer targets are cut to
     size-1 bytes. */
  ssize_t n = readlink(p, buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int flat_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                        enum fuse_readdir_flags flags) {
  (void)offset, (void)fi, (void)flags;
  BACKED(p, path);
  DIR* dir = opendir(p);
  if (dir == NULL) return -errno;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    /* Only the inode and the file type are given; shifting d_type left by 12 turns a DT_ value
       into its S_IF bits. Offset 0 hands FUSE the whole listing in one call, and a nonzero return
       from fill means its buffer is full. */
    struct stat st = {.st_ino = entry->d_ino, .st_mode = (mode_t)(entry->d_type << 12)};
    if (fill(buf, entry->d_name, &st, 0, 0)) break;
  }
  closedir(dir);
  return 0;
}

static int flat_mkdir(const char* path, mode_t mode) {
  BACKED(p, path);
  return result(mkdir(p, mode));
}

static int flat_unlink(const char* path) {
  BACKED(p, path);
  return result(unlink(p));
}

static int flat_rmdir(const char* path) {
  BACKED(p, path);
  return result(rmdir(p));
}

static int flat_symlink(const char* target, const char* path) {
  BACKED(p, path);
  return result(symlink(target, p));
}

static int flat_rename(const char* from, const char* to, unsigned int flags) {
  /* Every flag is refused, RENAME_NOREPLACE and RENAME_EXCHANGE alike; a plain rename replaces an
     existing target. */
  if (flags != 0) return -EINVAL;
  BACKED(f, from);
  BACKED(t, to);
  return result(rename(f, t));
}

static int flat_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi != NULL) return result(fchmod((int)fi->fh, mode));
  BACKED(p, path);
  return result(chmod(p, mode));
}

static int flat_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi != NULL) return result(fchown((int)fi->fh, uid, gid));
  BACKED(p, path);
  /* lchown, like AT_SYMLINK_NOFOLLOW below, changes a symlink itself, not what it points at. */
  return result(lchown(p, uid, gid));
}

static int flat_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi != NULL) return result(ftruncate((int)fi->fh, size));
  BACKED(p, path);
  return result(truncate(p, size));
}

static int flat_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  if (fi != NULL) return result(futimens((int)fi->fh, tv));
  BACKED(p, path);
  return result(utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW));
}

static int flat_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  BACKED(p, path);
  /* The caller's flags pass through unchanged, O_EXCL included; O_CLOEXEC keeps the descriptor out
     of child processes. */
  int fd = open(p, fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  /* read, write, fsync, release and the descriptor branches above all use this stored descriptor. */
  fi->fh = (uint64_t)fd;
  return 0;
}

static int flat_open(const char* path, struct fuse_file_info* fi) {
  BACKED(p, path);
  int fd = open(p, fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int flat_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  return result((int)pread((int)fi->fh, buf, size, offset));
}

static int flat_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  return result((int)pwrite((int)fi->fh, buf, size, offset));
}

static int flat_statfs(const char* path, struct statvfs* st) {
  BACKED(p, path);
  return result(statvfs(p, st));
}

static int flat_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  /* Ends the descriptor from open or create; FUSE uses this fh no more. */
  close((int)fi->fh);
  return 0;
}

static int flat_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  return result(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

/* No link handler is set, so hard links cannot be made through the mount. */
static const struct fuse_operations flat_operations = {
    .getattr = flat_getattr,
    .readlink = flat_readlink,
    .mkdir = flat_mkdir,
    .unlink = flat_unlink,
    .rmdir = flat_rmdir,
    .symlink = flat_symlink,
    .rename = flat_rename,
    .chmod = flat_chmod,
    .chown = flat_chown,
    .truncate = flat_truncate,
    .open = flat_open,
    .read = flat_read,
    .write = flat_write,
    .statfs = flat_statfs,
    .release = flat_release,
    .fsync = flat_fsync,
    .readdir = flat_readdir,
    .create = flat_create,
    .utimens = flat_utimens,
};

int main(int argc, char* argv[]) {
  /* An absolute backing path keeps each joined path valid whatever the working folder. */
  if (argc < 3 || realpath(argv[1], backing) == NULL) {
    fprintf(stderr, "usage: flat_fs BACKING MOUNTPOINT [FUSE options]\n");
    return 2;
  }
  /* BACKING is dropped by moving the program name into its place, so fuse_main sees "flat_fs
     MOUNTPOINT ..." with one argument fewer. */
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &flat_operations, NULL);
}
