#pragma once

// The program's command line: --help, --version, "export" (the listing of a month or a year
// written to a workbook without a window) and "list" (the connections of the profile file).
// It runs on a QCoreApplication, needs no display, never touches the single-instance socket and
// never writes the profile file.
namespace CommandLine {

// Exit status of a command: 0 on success, one code per failing step.
enum Exit {
    Ok = 0,
    Usage = 2,       // an unknown command or option, a missing or malformed value
    Profiles = 3,    // the profile file cannot be read, or holds no usable connection of that name
    OutputFile = 4,  // the output file exists (and --force was not given)
    Connect = 10,    // connecting, logging in or setting the transfer type
    Directory = 11,  // changing to the connection's directory
    RemoteFile = 12, // the year's file is not on the server
    Download = 13,
    Extraction = 14,
    Load = 15,
    Export = 16, // writing the workbook
};

// True when the arguments ask for the command line rather than the window: a command word first,
// or --help / --version anywhere. Qt's own options (-platform and the like) still start the window.
bool wanted(int argc, char *argv[]);

// Runs the command line and returns the process's exit status.
int run(int argc, char *argv[]);

} // namespace CommandLine
