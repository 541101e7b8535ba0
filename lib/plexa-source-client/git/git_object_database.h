#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/plexa-source-client/git/git_handles.h"

namespace orvel::source_client {

/// Most object directories a repository's alternates files may name, at
/// every depth together. Real repositories name one or two; past this one
/// would make every open and every miss cost seconds.
inline constexpr std::size_t kMaxGitAlternates = 32768;
/// Most packs over the object directory and those it borrows from. Git
/// repacks past 50 on its own; every pack may take a memory map of its
/// index, and a process has some 65,000 maps in all.
inline constexpr std::size_t kMaxGitPacks = 16384;

/// The object directories an `objects/info/alternates` file names, in its
/// order, as written: one a line, blank lines and lines starting with `#`
/// passed over.
std::vector<std::string_view> alternates_entries(std::string_view text);

/// The object database of the objects directory `objects` and of every
/// object directory it borrows from, the alternates at any depth read
/// through the open guard. More alternates or packs than the bounds above
/// are refused before the database is built.
GitResult<Odb> open_object_database(const std::filesystem::path& objects);

}  // namespace orvel::source_client
