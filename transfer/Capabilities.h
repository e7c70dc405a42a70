// What the phone accepts, as data: one "AT+KPSCAP" query per storage
// category, each format line of the answers turned into a row of cells
// (plain UTF-8 texts in the user's language), sorted into three tables
// (picture formats, other formats, sound formats), and the file patterns of
// every format.
//
// Callers: the main dialog's capabilities worker (mainwindow/
// CapabilitiesReport.h), which makes the HTML page of the "?" button from the
// rows, and the command line's `caps`, which prints the cells.
//
// Contract
// - Nothing here is shown to the user and nothing is thrown: a failure comes
//   back as a CapabilityReport that says why (phone lost, the ProtocolError
//   code of a query, no longer wanted); the caller words it.
// - Texts are never markup: a front end that makes a page escapes them.
//
// Threads: CollectCapabilities and QueryCapabilities run on a worker thread
// (never a window's main thread: they wait for the connection lock and for
// the phone). `texts`, `describe` and `stillWanted` are called on that
// thread. MakeFormatRow is a pure function of its line and may run anywhere.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace phonora {

enum class FormatSection {
    Pictures,  // formats listed for pictures, sounds excepted
    Other,     // formats listed for the other categories, sounds excepted
    Sounds,    // every sound format
};

// One cell of a row: its lines, in order. A line may be empty (the page
// keeps the break); an empty cell has no text at all.
using FormatCell = std::vector<std::string>;

// The row of one format line.
struct FormatRow {
    FormatSection section = FormatSection::Other;
    // In order: the format (its description, then "(" patterns ")"); the size
    // limit ("100 KB", or "∞" when the phone gives none); then, for a picture
    // format, its dimensions and a cell of its colours (first line, possibly
    // empty) and properties; for a sound format, one cell of tracks, sampling
    // and properties; for the other formats, two empty cells.
    std::vector<FormatCell> cells;
    std::string patterns;  // "*.jpg;*.jpeg"

    bool operator==(const FormatRow &) const = default;
};

struct CapabilityTables {
    std::vector<FormatRow> pictures;
    std::vector<FormatRow> other;
    std::vector<FormatRow> sounds;
    std::string patterns;  // the patterns of every row, each followed by ";"
};

// What CollectCapabilities gives.
struct CapabilityReport {
    enum class Status {
        Complete,     // every query answered: `tables` holds the report
        PhoneLost,    // the phone went away, or stopped answering during a query
        QueryFailed,  // a query was refused or answered wrongly: `errorCode`
        NotWanted,    // `stillWanted` said no, or the phone is another one now
    };
    Status status = Status::Complete;
    // The ProtocolError code that ended the report (never 0 for
    // QueryFailed); for PhoneLost, NoReply or DataStalled when the phone fell
    // silent, 0 when it was found gone before a query.
    int32_t errorCode = 0;
    CapabilityTables tables;  // empty unless Complete

    bool complete() const { return status == Status::Complete; }
};

// The desktop's description of a file extension ("JPEG image"), or "" when it
// has none.
using DescribeExtension = std::function<std::string(const std::string &extension)>;

// The row of one format line; its section is Sounds for a sound format and
// Other for any other (the query for pictures makes those Pictures).
FormatRow MakeFormatRow(const std::string &line, TransferTexts &texts, const DescribeExtension &describe);

// One query, for the category the phone calls `phoneName`; the caller holds
// the connection lock. Its rows go to the table of `section` (Pictures or
// Other) or to `tables.sounds`, each row once per table, and their patterns
// to `tables.patterns`. 0 when at least one row was made; otherwise the
// ProtocolError code of the failure (UnexpectedReply for an answer without
// any format line).
int32_t QueryCapabilities(PhoneLink &link, const std::string &phoneName, FormatSection section,
                          CapabilityTables &tables, TransferTexts &texts, const DescribeExtension &describe);

// The whole report for the phone of `generation` (PhoneConnection::
// generation()): each query under the connection lock (OperationLock), for
// every category of the phone's mask that is not a format category, using
// its first phone name; the first failure ends it. A phone whose mask has
// only format categories is asked nothing and gives three empty tables.
// `stillWanted` (may be empty) is asked before each query and after it.
CapabilityReport CollectCapabilities(PhoneConnection &connection, uint64_t generation, TransferTexts &texts,
                                     const DescribeExtension &describe,
                                     const std::function<bool()> &stillWanted);

}  // namespace phonora
