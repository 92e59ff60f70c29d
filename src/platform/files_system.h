// Between the file code every system shares (folder_search.cpp,
// files_common.cpp) and each system's files layer: the folder part of a host
// path, one reading of a folder, whether a listed entry is a regular file,
// the event hook's call, and the system's half of reading, writing and
// saving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/folder_search.h"
#include "platform/save.h"
#include "platform/test_hooks.h"
#include "platform/update.h"

// The folder part of a host path, up to and with its last separator (or a
// drive, where the system has them); "" for none.
std::string HostFolderOf(std::string_view hostPath);

// Reads listing.folder ("" for the current folder) once: sets readable, and
// lists the candidates in directory order, each with what is known of its
// kind (1 regular, -1 not looked at yet). Entries that can never match are
// left out.
void ReadFolder(FolderListing& listing);

// True when entry `at` of listing is a regular file (or leads to one); an
// entry whose kind is not known yet is looked at once and remembered.
bool IsRegular(FolderListing& listing, size_t at);

// Calls fileEventHook, where set (tests stop or change a run at a file event).
void NotifyFileEvent(FileEvent event, const std::string& path, int64_t bytes);

// The named temporaries of saves in progress (an unnamed one needs no
// entry), one list on every system, so that the thread that ends the process
// on a signal or a console control event removes them first. Each save keeps
// its temporary from the moment it exists until it is renamed or removed.
void TemporaryKeep(const std::string& hostPath);
void TemporaryRelease(const std::string& hostPath);
// Around the making of a temporary and its keeping: false when the process
// is ending (then no file may be made); each true is followed by one
// TemporaryMade, once the file is kept or was not made.
bool TemporaryMaking();
void TemporaryMade();
// Removes every temporary still kept, from disk and from the list, once
// those being made are kept; a temporary kept after it is removed at once.
void TemporariesRemoveAll();

// A host path in the form the system removes it by, made ahead, and its
// removal from that form alone (no conversion, no allocation); false when
// the system refuses.
std::string SystemPrepareRemoval(const std::string& hostPath);
bool SystemRemovePrepared(const std::string& prepared);

// The events of an open file are sent in files_common.cpp; each system
// reads and writes (false or -1 with the reason) and closes a descriptor.
int64_t SystemFileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& reason);
bool SystemFileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data, std::string& reason);
bool SystemFileClose(int descriptor, std::string& reason);

// A save's checks are shared (files_common.cpp); each system writes and
// commits. SystemSaveWrite writes data at the save's position, false with
// the reason; SystemSaveCommit makes the written file the target's content.
bool SystemSaveWrite(SaveStream& save, std::span<const uint8_t> data, std::string& reason);
bool SystemSaveCommit(SaveStream& save, std::string& reason);
// Ends a save that failed: reason becomes why, the save is over; false.
bool SaveFail(SaveStream& save, std::string& reason, std::string why);
