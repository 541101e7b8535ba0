#pragma once

#include <zlib.h>

/// The inflate of every stream libgit2 reads (loose objects, pack entries):
/// the build renames the library's one call of zlib's `inflate` to this. A
/// stream that can get no further ends as corrupt instead of being asked
/// again forever, and a cancelled call's run stops there.
extern "C" int orvel_git_inflate(z_streamp stream, int flush);
