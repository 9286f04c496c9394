// mirrorfs SOURCE MOUNTPOINT [FUSE options]: a read-only FUSE view of the folder SOURCE, for the
// helper's tests. Mounted by an ordinary user through fusermount3, it behaves like the user's
// sshfs or GVfs shares: only that user may enter it, root included (no allow_other), and its
// source text is whatever `-o fsname=` says. With MIRRORFS_DELAY_MS set, every read waits that
// long first, to make a slow network share; with MIRRORFS_STALL set to a path, reads wait for as
// long as a file exists there, to make one that stopped answering. With MIRRORFS_FLUSH_NOTE set
// to a path, a flush (what every close of a file sends) asked for by the user MIRRORFS_FLUSH_UID
// (root unless given) creates that file and waits for as long as it is there: a server that
// answers everyone else but never that user. With
// MIRRORFS_LOSE set to a byte offset, files open for writing too, bypassing the page cache, and
// every write keeps the 512 bytes from that offset as they were: a stick that loses one sector's
// writes.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char source[PATH_MAX];

static int full(char* out, const char* path) {
    return snprintf(out, PATH_MAX, "%s%s", source, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

static int mirror_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    char p[PATH_MAX];
    int err = full(p, path);
    return err ? err : (lstat(p, st) == 0 ? 0 : -errno);
}

static int mirror_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                          struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset, (void)fi, (void)flags;
    char p[PATH_MAX];
    int err = full(p, path);
    if (err) {
        return err;
    }
    DIR* dir = opendir(p);
    if (!dir) {
        return -errno;
    }
    for (struct dirent* e; (e = readdir(dir));) {
        fill(buf, e->d_name, NULL, 0, 0);
    }
    closedir(dir);
    return 0;
}

static int mirror_open(const char* path, struct fuse_file_info* fi) {
    const char* lose = getenv("MIRRORFS_LOSE");
    if ((fi->flags & O_ACCMODE) != O_RDONLY && !lose) {
        return -EROFS;
    }
    char p[PATH_MAX];
    int err = full(p, path);
    if (err) {
        return err;
    }
    int fd = open(p, lose ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    fi->direct_io = lose != NULL;  // what is read back is what the file holds
    return 0;
}

static int mirror_write(const char* path, const char* buf, size_t size, off_t offset,
                        struct fuse_file_info* fi) {
    (void)path;
    const off_t lost = (off_t)strtoll(getenv("MIRRORFS_LOSE"), NULL, 10);
    // The bytes before the lost sector, then those after it.
    off_t cut = lost > offset ? lost - offset : 0;
    off_t resume = lost + 512 > offset ? lost + 512 - offset : 0;
    if (cut > (off_t)size) {
        cut = (off_t)size;
    }
    if (resume > (off_t)size) {
        resume = (off_t)size;
    }
    if (pwrite((int)fi->fh, buf, (size_t)cut, offset) != cut ||
        pwrite((int)fi->fh, buf + resume, size - (size_t)resume, offset + resume) !=
            (ssize_t)(size - (size_t)resume)) {
        return -EIO;
    }
    return (int)size;
}

static int mirror_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int mirror_read(const char* path, char* buf, size_t size, off_t offset,
                       struct fuse_file_info* fi) {
    (void)path;
    const char* delay = getenv("MIRRORFS_DELAY_MS");
    if (delay) {
        usleep((useconds_t)atoi(delay) * 1000);
    }
    const char* stall = getenv("MIRRORFS_STALL");
    while (stall && access(stall, F_OK) == 0) {
        usleep(20 * 1000);
    }
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int mirror_flush(const char* path, struct fuse_file_info* fi) {
    (void)path, (void)fi;
    const char* note = getenv("MIRRORFS_FLUSH_NOTE");
    const char* uid = getenv("MIRRORFS_FLUSH_UID");
    if (note && fuse_get_context()->uid == (uid_t)(uid ? atoi(uid) : 0)) {
        close(open(note, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        while (access(note, F_OK) == 0) {
            usleep(5 * 1000);
        }
    }
    return 0;
}

static int mirror_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static const struct fuse_operations ops = {
    .getattr = mirror_getattr,
    .readdir = mirror_readdir,
    .open = mirror_open,
    .read = mirror_read,
    .write = mirror_write,
    .fsync = mirror_fsync,
    .flush = mirror_flush,
    .release = mirror_release,
};

int main(int argc, char** argv) {
    if (argc < 3 || !realpath(argv[1], source)) {
        fprintf(stderr, "usage: mirrorfs SOURCE MOUNTPOINT [FUSE options]\n");
        return 2;
    }
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &ops, NULL);
}
