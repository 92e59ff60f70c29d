// What each system's files layer gives the directory search shared by every
// system (folder_search.cpp): the folder part of a host path, one reading of
// a folder, and whether a listed entry is a regular file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"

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
