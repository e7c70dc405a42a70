// phonora: the command-line program. Parses the command line and runs one
// command; see Usage.h and the manual page phonora(1).

#include "base/Version.h"
#include "cli/Commands.h"
#include "cli/ConsoleServices.h"
#include "cli/ConsoleSettings.h"
#include "cli/PhoneSession.h"
#include "cli/Usage.h"
#include "protocol/ProtocolError.h"
#include "transfer/TransferErrors.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

using namespace phonora::cli;

namespace {

int Usage(const std::string &problem) {
    std::fprintf(stderr, "phonora: %s\nTry 'phonora --help'.\n", problem.c_str());
    return kExitUsage;
}

// One command: its name, whether it needs a phone, the check made before
// any phone is sought, and its work.
struct Command {
    const char *name;
    bool needsPhone;
    int (Commands::*check)();
    int (Commands::*run)();
};

constexpr Command kCommands[] = {
    {"detect", true, nullptr, &Commands::Detect},
    {"info", true, nullptr, &Commands::Info},
    {"ports", false, nullptr, &Commands::Ports},
    {"caps", true, nullptr, &Commands::Caps},
    {"ls", true, &Commands::CheckList, &Commands::List},
    {"get", true, &Commands::CheckGet, &Commands::Get},
    {"put", true, &Commands::CheckPut, &Commands::Put},
    {"rm", true, &Commands::CheckRemove, &Commands::Remove},
    {"backup", true, &Commands::CheckBackup, &Commands::Backup},
    {"restore", true, &Commands::CheckRestore, &Commands::Restore},
    // Finds and keeps the phone itself: it seeks it again when it goes away.
    {"mount", false, &Commands::CheckMount, &Commands::Mount},
    {"doctor", false, nullptr, &Commands::Doctor},
    {"convert", false, nullptr, &Commands::Convert},
};

// Runs a command: its check, the phone found and connected once when it
// needs one, then its work. Whatever goes wrong becomes a message and an
// exit status here; nothing escapes.
int RunCommand(const Command &command, Commands &commands, ConsoleTexts &texts, ConsoleSettings &settings) {
    try {
        if (command.check != nullptr) {
            if (const int status = (commands.*command.check)(); status != kExitDone)
                return status;
        }
        if (!command.needsPhone)
            return (commands.*command.run)();
        PhoneSession session(texts, settings, commands.ShowProgress());
        if (const int found = session.Connect(commands.options().port, commands.options().timeout);
            found != kExitDone)
            return found;
        commands.SetSession(&session);
        const int status = (commands.*command.run)();
        commands.SetSession(nullptr);
        // A phone that went away during the command is a lost phone, whatever
        // step noticed it.
        if (status == kExitFailed && (!session.connection().connected() || session.connection().portLost()))
            return kExitPhoneLost;
        return status;
    } catch (const phonora::ProtocolError &error) {
        phonora::TransferOutcome whole;
        whole.ending = phonora::OutcomeOfError(error, phonora::Operation::Listing, "", false);
        if (const auto message = phonora::MessageOf(whole.ending, phonora::Operation::Listing, texts))
            Console::Get().Message(message->text);
        return StatusOf(whole);
    } catch (const std::bad_alloc &) {
        Console::Get().Message("phonora: out of memory");
        return kExitFailed;
    } catch (const std::exception &error) {
        Console::Get().Message(std::string("phonora: unexpected failure: ") + error.what());
        return kExitFailed;
    } catch (...) {
        Console::Get().Message("phonora: unexpected failure");
        return kExitFailed;
    }
}

// The options of the manual, all on the program itself, so that each is
// taken before or after the command; the commands take their arguments.
struct CommandLine {
    Options options;
    bool help = false;
    bool version = false;
    std::string convert;
    std::string trace;
    CLI::Option *timeout = nullptr;
    std::vector<std::pair<const Command *, CLI::App *>> subcommands;
};

void DefineCommandLine(CLI::App &app, CommandLine &line) {
    Options &options = line.options;
    app.set_help_flag();
    app.add_flag("-h,--help", line.help);
    app.add_flag("-V,--version", line.version);
    app.add_option("-p,--port", options.port)->envname("PHONORA_PORT");
    line.timeout = app.add_option("-t,--timeout", options.timeout)->check(CLI::NonNegativeNumber);
    app.add_option("-o,--output", options.output);
    app.add_flag("-y,--yes", options.yes);
    app.add_option("--convert", line.convert)->check(CLI::IsMember({"never", "ask", "always"}));
    app.add_flag("--json", options.json);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_flag("--trace{1}", line.trace);
    app.add_flag("--all", options.all);
    app.add_flag("--dry-run", options.dryRun);
    app.add_flag("-f,--foreground", options.foreground);
    app.require_subcommand(0, 1);

    for (const Command &command : kCommands) {
        CLI::App *sub = app.add_subcommand(command.name);
        // Options the command does not know are the program's.
        sub->fallthrough();
        line.subcommands.emplace_back(&command, sub);
    }
    auto sub = [&](const char *name) {
        for (auto &[command, app] : line.subcommands) {
            if (std::string_view(command->name) == name)
                return app;
        }
        return static_cast<CLI::App *>(nullptr);
    };
    for (const char *name : {"ls", "get", "rm", "put", "backup", "restore", "mount"}) {
        const std::string_view n = name;
        sub(name)->add_option(n == "ls" ? "CATEGORY" : n == "put" ? "FILE" : (n == "get" || n == "rm") ? "OBJECT" : "DIR",
                              options.args);
    }
    sub("convert")->add_option("IN", options.in)->required();
    sub("convert")->add_option("OUT", options.out)->required();
}

// An option given to a command it does not belong to, or "".
std::string MisplacedOption(const Command &command, const Options &options) {
    const std::string_view name = command.name;
    if (options.all && name != "get")
        return "--all is an option of get";
    if (options.dryRun && name != "backup" && name != "restore")
        return "--dry-run is an option of backup and restore";
    if (options.foreground && name != "mount")
        return "--foreground is an option of mount";
    return std::string();
}

// The core's log (a listing's reply lines, for instance) belongs to -v and to
// a trace, not to the messages of a command: on standard error with -v or a
// trace there, in the trace's file, otherwise nowhere. A trace is on as the
// serial engine reads PHONORA_TRACE: neither empty nor "0".
void RouteLog(bool verbose) {
    const char *trace = std::getenv("PHONORA_TRACE");
    const bool tracing = trace != nullptr && *trace != '\0' && std::strcmp(trace, "0") != 0;
    if (verbose || (tracing && std::strcmp(trace, "1") == 0))
        return;
    FILE *file = tracing ? std::fopen(trace, "ae") : nullptr;
    if (file == nullptr) {
        std::clog.rdbuf(nullptr);
        return;
    }
    // Kept to the very end: the stream is flushed once more at exit.
    static auto *traceFile = new __gnu_cxx::stdio_filebuf<char>(file, std::ios::out);
    std::clog.rdbuf(traceFile);
}

}  // namespace

int main(int argc, char **argv) {
    Interrupt::Install();

    CommandLine line;
    line.options.programArgs.assign(argv, argv + argc);
    CLI::App app{"", "phonora"};
    DefineCommandLine(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return Usage(e.what());
    }
    if (line.help) {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    if (line.version) {
        std::printf("phonora %s\n", Utf8FromWide(GetVersionText()).c_str());
        return kExitDone;
    }
    Options &options = line.options;
    options.timeoutGiven = line.timeout->count() > 0;
    const Command *chosen = nullptr;
    for (auto &[command, parsed] : line.subcommands) {
        if (parsed->parsed())
            chosen = command;
    }
    if (chosen == nullptr)
        return Usage("a command is required");
    if (const std::string misplaced = MisplacedOption(*chosen, options); !misplaced.empty())
        return Usage(misplaced);
    if (!line.trace.empty())
        ::setenv("PHONORA_TRACE", line.trace.c_str(), 1);
    RouteLog(options.verbose);

    ConsoleSettings settings = ConsoleSettings::FromStore();
    // Without a terminal "ask" is answered no by the questions themselves.
    const std::string &convert = line.convert;
    if (!convert.empty())
        settings.OverrideConverterModes(convert == "always" ? phonora::ConverterMode::Always
                                        : convert == "ask"  ? phonora::ConverterMode::Ask
                                                            : phonora::ConverterMode::Never);
    ConsoleTexts texts = ConsoleTexts::ForUser(settings);
    Commands commands(options, settings, texts);

    const int status = RunCommand(*chosen, commands, texts, settings);
    std::fflush(stdout);
    return Interrupt::Requested() ? kExitInterrupted : status;
}
