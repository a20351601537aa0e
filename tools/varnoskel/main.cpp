// varnoskel: the command-line host of the click-detection library.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "detect_command.h"
#include "help.h"
#include "plot_command.h"
#include "repair_command.h"

using namespace varnoskel::cli;

int main(int argc, char** argv)
{
    // Exceptions that leave a command end here as one line on stderr and status 1, instead of
    // terminating the program.
    try {
        if (argc < 2) {
            std::fprintf(stderr, "%s\n", usageHint().c_str());
            return kExitUsage;
        }
        const std::string_view command = argv[1];
        // The check of argc above keeps this range valid: with a command alone, argc is 2 and the
        // vector is empty. The views point into argv, which lasts as long as the program.
        const std::vector<std::string_view> arguments(argv + 2, argv + argc);
        if (command == "detect") return runDetectCommand(arguments);
        if (command == "plot") return runPlotCommand(arguments);
        if (command == "repair") return runRepairCommand(arguments);
        if (command == "methods") return runMethodsCommand(arguments);
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << helpText();
            return kExitSuccess;
        }
        if (command == "--version") {
            std::cout << "varnoskel " << VARNOSKEL_VERSION << "\n";
            return kExitSuccess;
        }
        std::fprintf(stderr, "varnoskel: unknown command \"%s\"\n%s\n", argv[1],
                     usageHint().c_str());
        // Status 2 marks a usage error, so a script can tell a mistyped command from a file that
        // failed.
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "varnoskel: %s\n", error.what());
        return kExitFileFailed;
    }
}
