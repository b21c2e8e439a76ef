#pragma once
// Tells whether the other end of a TCP connection on this machine is this
// program: the kernel's socket table names the peer socket's owner and inode,
// and the inode must be among the descriptors of this process or of a process
// it started. Knowing the address is not enough to pass.
//
// It reads only what the kernel keeps in memory (socket diagnostics, /proc),
// and never asks a file system about a descriptor, so it answers at once
// whatever disk stops answering. The engine opens its connections in bursts:
// one scan of the descriptors answers the burst.

#include <sys/types.h>

#include <chrono>
#include <vector>

class PeerCheck
{
public:
    // Whether the peer of the connected socket is a socket of this user,
    // held by this process or one of its descendants.
    bool isOwn(int socket);

private:
    bool known(ino_t inode) const;

    std::vector<ino_t> m_sockets; // held by the process tree at the last scan
    std::chrono::steady_clock::time_point m_scanned;
};
