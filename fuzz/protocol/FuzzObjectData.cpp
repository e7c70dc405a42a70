// Arbitrary bytes as the phone's answer to a read: the first line as the
// "+KPSR: " line, the rest as framed object data of the size it announces (or
// of the rest's length when it announces no usable size), fed in pieces whose
// lengths come from the input too.

#include "protocol/ObjectData.h"

#include <algorithm>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto *end = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    const size_t lineLength = end ? static_cast<size_t>(end - data) : size;
    const auto number = phonora::ParseReadReplyLine({reinterpret_cast<const char *>(data), lineLength});
    // However long the digit run, the number stays just beyond the sizes.
    if (number && (*number > int64_t{INT32_MAX} + 1 || *number < -(int64_t{INT32_MAX} + 1)))
        __builtin_trap();
    if (!end || size - lineLength < 2)
        return 0;
    const uint8_t step = data[lineLength + 1];
    const uint8_t *object = data + lineLength + 2;
    const size_t objectSize = size - lineLength - 2;
    const int64_t announced =
        number && phonora::IsObjectSize(*number) && *number != 0 ? *number : static_cast<int64_t>(objectSize);

    phonora::FramedObjectReader reader(announced);
    int64_t content = 0;
    size_t at = 0;
    auto status = reader.status();
    while (status == phonora::FramedObjectReader::Status::More && at < objectSize) {
        const size_t n = std::min<size_t>(step == 0 ? objectSize : step, objectSize - at);
        const auto piece = reader.Feed({object + at, n});
        // Content lies inside the bytes just fed.
        if (!piece.content.empty() && (piece.content.data() < object + at ||
                                       piece.content.data() + piece.content.size() > object + at + n))
            __builtin_trap();
        content += static_cast<int64_t>(piece.content.size());
        status = piece.status;
        at += n;
    }
    if (reader.received() > announced || content > reader.contentLength() ||
        reader.contentLength() > announced)
        __builtin_trap();
    if (status == phonora::FramedObjectReader::Status::Done &&
        (content != reader.contentLength() || reader.received() != announced))
        __builtin_trap();
    return 0;
}
