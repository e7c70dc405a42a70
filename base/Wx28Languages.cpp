/*
 * Serves the compiled-in language table. Lookup scans it linearly and returns a pointer into the
 * static table, or null when the id is absent.
 */
#include "base/Wx28Languages.h"

namespace {

constexpr Wx28Language kTable[] = {
#include "Wx28Languages.inc"
};

}  // namespace

std::span<const Wx28Language> Wx28Languages() { return kTable; }

const Wx28Language *FindWx28Language(int id28) {
    for (const auto &row : kTable)
        if (row.id == id28)
            return &row;
    return nullptr;
}
