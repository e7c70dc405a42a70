// phonora: the command-line program. Parses the command line and runs one
// command; see Usage.h and the manual page phonora(1).

#include "base/Version.h"
#include "cli/Commands.h"
#include "cli/ConsoleServices.h"
#include "cli/ConsoleSettings.h"
#include "cli/PhoneSession.h"
#include "cli/Usage.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace phonora::cli;

namespace {

int Usage(const std::string &problem) {
    std::fprintf(stderr, "phonora: %s\nTry 'phonora --help'.\n", problem.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
    Interrupt::Install();

    Options options;
    bool help = false;
    bool version = false;
    std::string convert;
    std::string trace;
    std::string in, out;

    CLI::App app{"", "phonora"};
    app.set_help_flag();
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("-p,--port", options.port)->envname("PHONORA_PORT");
    CLI::Option *timeout = app.add_option("-t,--timeout", options.timeout)->check(CLI::NonNegativeNumber);
    app.add_option("-o,--output", options.output);
    app.add_flag("-y,--yes", options.yes);
    app.add_option("--convert", convert)->check(CLI::IsMember({"never", "ask", "always"}));
    app.add_flag("--json", options.json);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("--trace{1}", trace);
    app.require_subcommand(0, 1);

    auto command = [&](const char *name) {
        CLI::App *sub = app.add_subcommand(name);
        sub->fallthrough();
        return sub;
    };
    CLI::App *detect = command("detect");
    CLI::App *info = command("info");
    CLI::App *ports = command("ports");
    CLI::App *caps = command("caps");
    CLI::App *ls = command("ls");
    ls->add_option("CATEGORY", options.args);
    CLI::App *get = command("get");
    get->add_flag("--all", options.all);
    get->add_option("OBJECT", options.args);
    CLI::App *put = command("put");
    put->add_option("FILE", options.args);
    CLI::App *rm = command("rm");
    rm->add_option("OBJECT", options.args);
    CLI::App *doctor = command("doctor");
    CLI::App *convertCommand = command("convert");
    convertCommand->add_option("IN", in)->required();
    convertCommand->add_option("OUT", out)->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return Usage(e.what());
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    if (version) {
        std::printf("phonora %s\n", Utf8FromWide(GetVersionText()).c_str());
        return kExitDone;
    }
    options.timeoutGiven = timeout->count() > 0;
    if (app.get_subcommands().empty())
        return Usage("a command is required");
    if (!trace.empty())
        ::setenv("PHONORA_TRACE", trace.c_str(), 1);
    // The core's log (reply lines of a listing, for instance) belongs to a
    // trace, not to the messages of a command.
    if (trace.empty() && std::getenv("PHONORA_TRACE") == nullptr)
        std::clog.rdbuf(nullptr);

    ConsoleSettings settings = ConsoleSettings::FromStore();
    // Without a terminal "ask" is answered no by the questions themselves.
    if (!convert.empty())
        settings.OverrideConverterModes(convert == "always" ? phonora::ConverterMode::Always
                                        : convert == "ask"  ? phonora::ConverterMode::Ask
                                                            : phonora::ConverterMode::Never);
    ConsoleTexts texts = ConsoleTexts::ForUser(settings);
    Commands commands(options, settings, texts);

    int status;
    if (detect->parsed())
        status = commands.Detect(false);
    else if (info->parsed())
        status = commands.Detect(true);
    else if (ls->parsed())
        status = commands.List();
    else if (caps->parsed())
        status = commands.Caps();
    else if (ports->parsed())
        status = commands.Ports();
    else if (get->parsed())
        status = commands.Get();
    else if (put->parsed())
        status = commands.Put();
    else if (rm->parsed())
        status = commands.Remove();
    else if (doctor->parsed())
        status = commands.Doctor();
    else if (convertCommand->parsed())
        status = commands.Convert(in, out);
    else
        return Usage("unknown command");
    std::fflush(stdout);
    return Interrupt::Requested() ? kExitInterrupted : status;
}
