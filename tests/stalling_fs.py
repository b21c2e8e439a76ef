#!/usr/bin/env python3
# A file system whose file "slow.txt" takes as many seconds to read as
# STALL_SECONDS says; every other call, and every other file, answers at once.
# Usage: stalling_fs.py MOUNTPOINT -f
import errno
import os
import stat
import time

import fuse

fuse.fuse_python_api = (0, 2)

FILES = {'/slow.txt': b'slow\n', '/good.txt': b'good\n',
         '/page.html': b'<!DOCTYPE html><title>page</title>'}


class StallingFs(fuse.Fuse):
    def getattr(self, path):
        st = fuse.Stat()
        if path == '/':
            st.st_mode = stat.S_IFDIR | 0o755
            st.st_nlink = 2
            return st
        if path in FILES:
            st.st_mode = stat.S_IFREG | 0o644
            st.st_nlink = 1
            st.st_size = len(FILES[path])
            return st
        return -errno.ENOENT

    def readdir(self, path, offset):
        for name in ['.', '..'] + [n[1:] for n in FILES]:
            yield fuse.Direntry(name)

    def open(self, path, flags):
        return 0 if path in FILES else -errno.ENOENT

    def read(self, path, size, offset):
        if path == '/slow.txt':
            time.sleep(float(os.environ.get('STALL_SECONDS', '5')))
        return FILES[path][offset:offset + size]


if __name__ == '__main__':
    server = StallingFs()
    server.parse()
    server.main()
