// The phone as a folder (FUSE): a folder per category the phone has, a file
// per object, named as `phonora get` names it (TransferPlan.h), with the
// listed size; the owner is the user who mounted.
//   - Reading a file fetches the whole object once into a private cache (the
//     phone cannot read part of an object); every read is then served from
//     it, and readers of one object share one fetch.
//   - A folder is listed once and kept until something is written or
//     deleted, or until ".refresh" (a hidden file of the top folder) is
//     opened: `cat MOUNT/.refresh`.
//   - A new file in a category folder is sent to the phone when it is closed
//     (the upload of `phonora put FILE`, the type from its extension); a file
//     of no known type, or of a type the category does not hold, is refused
//     when it is made (ENOTSUP). Deleting a file deletes the object.
//   - Renames, folders, links, and changing an existing object are refused
//     with EPERM; nothing is half done.
//   - Without the phone (unplugged, silent) an operation fails with EIO once
//     the phone's time-outs have passed; what was listed or fetched is still
//     served, and the host looks for the phone again.
//
// Threads: FUSE calls the operations on its own threads; work on the phone
// is serialised by the connection's lock (RunTransfer, OperationLock).
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace phonora {

// What the mount needs of the program around it.
class MountHost {
public:
    virtual ~MountHost() = default;
    // The phone being served, or null while it is away. The pointer keeps
    // the connection alive for the operation that holds it.
    virtual std::shared_ptr<PhoneConnection> Phone() = 0;
    // An operation found the phone gone or silent: look for it again.
    virtual void PhoneLost() = 0;
    // Texts, settings, messages and questions for the transfers (no progress).
    virtual TransferServices Services() = 0;
    // A line for whoever watches the mount (standard error in the foreground).
    virtual void Log(const std::string &line) = 0;
};

struct MountOptions {
    std::string mountPoint;
    std::string cacheFolder;    // private, made and removed by the caller
    uint32_t categoryMask = 0;  // the folders: the phone's categories
    uid_t uid = 0;
    gid_t gid = 0;
    bool debug = false;  // FUSE's own trace of every request
};

// Mounts the phone at options.mountPoint and serves it until the folder is
// unmounted (fusermount3 -u, or UnmountPhoneFolder). `onMounted` runs once
// the folder is mounted. 0 when it was served and unmounted; otherwise an
// errno, with the reason in `problem`.
int ServePhoneFolder(MountHost &host, const MountOptions &options, const std::function<void()> &onMounted,
                     std::string &problem);

// Unmounts the folder (lazily: operations under way end first), which ends
// ServePhoneFolder. Any thread.
void UnmountPhoneFolder(const std::string &mountPoint);

// Why FUSE cannot be used on this system, or "" when it can.
std::string FuseUnavailableReason();

}  // namespace phonora
