// A small, private disk for tests of what the tools do when it fills up: a
// script runs inside its own mount namespace, in the root of a fresh tmpfs
// of the given size, which vanishes with the script. Needs root or user
// namespaces; where the machine allows neither, the run says why.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

// The same kind of private disk for a test that calls the files layer
// itself: steps run in a forked child inside a mount namespace of its own,
// where whatever it mounts (MountLoopDisk, a tmpfs) vanishes with it. steps
// answer "" when all is well, or what went wrong.
struct PrivateMountsRun {
    bool ran = false;     // false: no private mount namespace here; see why
    std::string why;
    std::string failure;  // what steps answered; "" when they passed
};

template <typename Steps>
PrivateMountsRun InPrivateMounts(Steps steps)
{
    PrivateMountsRun run;
    int report[2];
    if (::pipe(report) != 0) {
        run.why = "no pipe";
        return run;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string answer;
        char verdict = 'n';
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            answer = steps();
            verdict = answer.empty() ? 'y' : 'f';
        }
        answer.insert(answer.begin(), verdict);
        for (size_t done = 0; done < answer.size();) {
            const ssize_t wrote = ::write(report[1], answer.data() + done, answer.size() - done);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        ::_exit(0);  // no exit handlers of the test program in the child
    }
    ::close(report[1]);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(got));
    ::close(report[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (answer.empty() || answer[0] == 'n') {
        run.why = answer.empty() ? "the child died" : "cannot make a private mount namespace here (needs root)";
        return run;
    }
    run.ran = true;
    run.failure = answer.substr(1);
    return run;
}

// Inside InPrivateMounts: a fresh file system of the given type (ext4, xfs,
// btrfs) in a sparse image file, mounted through a loop device. "" when
// mounted; otherwise why not, starting "unavailable:" where this machine
// lacks loop devices or the file system's tools, so that a test can skip.
inline std::string MountLoopDisk(const std::filesystem::path& image, const std::filesystem::path& mountPoint,
                                 const std::string& type, int mebibytes, const std::string& makeOptions = "",
                                 const std::string& mountOptions = "")
{
    if (std::system(("command -v mkfs." + type + " >/dev/null 2>&1").c_str()) != 0)
        return "unavailable: no mkfs." + type;
    if (std::system("losetup -f >/dev/null 2>&1") != 0)
        return "unavailable: no free loop device";
    std::filesystem::create_directories(mountPoint);
    const std::string quiet = type == "ext4" ? "-q -F" : "-q -f";
    const std::string make = "truncate -s " + std::to_string(mebibytes) + "M " + ShellQuote(image.string()) +
                             " && mkfs." + type + " " + quiet + " " + makeOptions + " " +
                             ShellQuote(image.string()) + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        return "cannot make the " + type + " image";
    const std::string mount = "mount -o loop" + (mountOptions.empty() ? "" : "," + mountOptions) + " " +
                              ShellQuote(image.string()) + " " + ShellQuote(mountPoint.string()) + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0)
        return "unavailable: cannot mount a " + type + " loop image here";
    return "";
}
