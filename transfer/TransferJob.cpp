#include "transfer/TransferJob.h"

#include <utility>

namespace phonora {

TransferJob TransferJob::ForSend(const std::string &path, int32_t typeId, const std::string &name,
                                 int32_t flags, ItemProvider provider, TransferServices services) {
    TransferJob job;
    job.mode = (flags & 1) ? kSendFiles : kSendOneFile;
    job.location = path;
    job.typeId = typeId;
    job.fileName = name;
    job.kind = flags;
    job.itemProvider = std::move(provider);
    job.services = services;
    return job;
}

TransferJob TransferJob::ForRetrieve(const std::string &folder, const std::string &fileName, int32_t kind,
                                     ItemProvider provider, TransferServices services) {
    TransferJob job;
    job.mode = kRetrieve;
    job.typeId = -1;
    job.location = folder;
    job.fileName = fileName;
    job.kind = kind;
    job.itemProvider = std::move(provider);
    job.services = services;
    return job;
}

TransferJob TransferJob::ForDelete(ItemProvider provider, TransferServices services) {
    TransferJob job;
    job.mode = kDelete;
    job.typeId = 0;
    job.itemProvider = std::move(provider);
    job.services = services;
    return job;
}

TransferJob::TransferJob(TransferJob &&other) noexcept
    : itemProvider(std::move(other.itemProvider)),
      mode(other.mode),
      typeId(other.typeId),
      kind(other.kind),
      fileName(std::move(other.fileName)),
      location(std::move(other.location)),
      objectName(std::move(other.objectName)),
      services(other.services),
      cancelled_(other.cancelled_.load()) {
    uploadState[0] = other.uploadState[0];
    uploadState[1] = other.uploadState[1];
}

bool TransferJob::ShouldConvert(Conversion which, const std::string &question) {
    switch (settings().GetConverterMode(which)) {
    case ConverterMode::Never:
        return false;
    case ConverterMode::Always:
        return true;
    case ConverterMode::Ask:
        break;
    }
    const ConvertReply reply = questions().AskConvert(which, question);
    if (reply.dontAskAgain)
        settings().SetConverterMode(which, reply.yes ? ConverterMode::Always : ConverterMode::Never);
    return reply.yes;
}

}  // namespace phonora
