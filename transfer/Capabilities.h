// What the phone accepts: one "AT+KPSCAP" query per storage category, each
// format line of the answers turned into a row of an HTML table (pictures,
// other formats, sounds), and the file patterns of every format.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <functional>
#include <optional>
#include <string>

namespace phonora {

struct CapabilityTables {
    std::string pictureRows;  // formats listed for pictures, sounds excepted
    std::string otherRows;    // formats listed for the other categories, sounds excepted
    std::string soundRows;    // every sound format
    std::string patterns;     // the patterns of every row, each followed by ";"
};

// The desktop's description of a file extension ("JPEG image"), or "" when it
// has none.
using DescribeExtension = std::function<std::string(const std::string &extension)>;

struct FormatRow {
    std::string html;      // "<tr>...</tr>"
    std::string patterns;  // "*.jpg;*.jpeg"
    bool sound = false;    // goes to the sound table
};

// The row of one format line. Every text that comes from the phone or the
// desktop is escaped for HTML.
FormatRow MakeFormatRow(const std::string &line, TransferTexts &texts, const DescribeExtension &describe);

// One query, for the category the phone calls `phoneName`; the caller holds
// the connection lock. Rows go to `rows` or `soundRows` (each row once) and
// their patterns to `patterns`. True when at least one row was made.
bool QueryCapabilities(const std::string &phoneName, std::string &rows, std::string &soundRows,
                       std::string &patterns, TransferTexts &texts, const DescribeExtension &describe);

// The whole report for the phone of `generation` (PhoneConnection::
// generation()): each query under the connection lock, for every category of
// the phone's mask that is not a format category. Nothing when a query failed,
// the phone went away, or `stillWanted` says the report is no longer wanted.
std::optional<CapabilityTables> CollectCapabilities(PhoneConnection &connection, uint64_t generation,
                                                    TransferTexts &texts, const DescribeExtension &describe,
                                                    const std::function<bool()> &stillWanted);

}  // namespace phonora
