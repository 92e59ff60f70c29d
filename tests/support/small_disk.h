// A small, private disk for tests of what the tools do when it fills up: a
// script runs inside its own mount namespace, in the root of a fresh tmpfs
// of the given size, which vanishes with the script. Needs root or user
// namespaces; where the machine allows neither, the run says why.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/child.h"

struct SmallDiskRun {
    bool ran = false;    // false: the machine cannot mount one; see why
    std::string why;
    int status = -1;     // the script's exit status
    std::string log;     // what the script itself printed
    std::string toolOutput;  // of the command run by Recorded(), output and errors
    int toolStatus = -1;     // its exit status; -1 when it did not run
};

// A step of the script that runs a command line with what it prints and its
// exit status kept for RunOnSmallDisk to hand back; the step itself succeeds.
inline std::string Recorded(const std::string& commandLine)
{
    return "{ " + commandLine + " > \"$HOST/tool-out.txt\" 2>&1; echo $? > \"$HOST/tool-status.txt\"; }";
}

// The script runs with sh in the mounted directory; "$HOST" names the
// directory that holds the mount point, where the script can leave files,
// and the shell function remount_read_only makes the disk read-only.
inline SmallDiskRun RunOnSmallDisk(const std::filesystem::path& host, int kibibytes,
                                   const std::string& script)
{
    SmallDiskRun run;
    const std::filesystem::path mountPoint = host / "disk";
    std::filesystem::create_directories(mountPoint);
    const std::filesystem::path statusFile = host / "disk-status.txt";
    // As root a private mount namespace is enough; otherwise a user namespace gives one.
    const char* unshare = geteuid() == 0 ? "unshare --mount" : "unshare --mount --map-root-user";
    // A remount in a user namespace must repeat every option of the mount.
    const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0755";
    const std::string inner = "mount -t tmpfs -o " + options + " tmpfs \"$HOST/disk\" || exit 97; " +
                              "remount_read_only() { mount -o remount,ro," + options +
                              " tmpfs \"$HOST/disk\"; }; cd \"$HOST/disk\" || exit 97; " + script;
    const std::string command = "HOST=" + ShellQuote(host.string()) + " " + unshare + " sh -c " +
                                ShellQuote(inner) + " </dev/null >" +
                                ShellQuote((host / "disk-log.txt").string()) + " 2>&1; echo $? > " +
                                ShellQuote(statusFile.string());
    if (std::system(command.c_str()) != 0) {
        run.why = "the shell did not run";
        return run;
    }
    run.status = std::stoi(ReadWholeFile(statusFile));
    run.log = ReadWholeFile(host / "disk-log.txt");
    if (run.status == 97 || (run.status == 1 && run.log.find("unshare") != std::string::npos)) {
        run.why = "cannot mount a private tmpfs here: " + run.log;
        return run;
    }
    run.ran = true;
    if (std::filesystem::exists(host / "tool-status.txt")) {
        run.toolOutput = ReadWholeFile(host / "tool-out.txt");
        run.toolStatus = std::stoi(ReadWholeFile(host / "tool-status.txt"));
    }
    return run;
}
