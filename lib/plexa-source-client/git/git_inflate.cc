// libgit2 inflates a loose object by calling zlib until the output it asked
// for is full or the stream ends, and takes Z_BUF_ERROR as "call again". A
// stream cut short (a loose object truncated by a crash or a disk fault)
// has no input left and never ends, so the read spun on one core for as
// long as the process lived, and no cancellation reached it.
//
// zlib returns Z_BUF_ERROR when a call could make no progress, or, under
// Z_FINISH, when the stream is not done yet. A call that consumed no input
// and produced no output is one that no later call with the same buffers
// gets further from: here it is the stream's error. A stream cut at a pack
// window's end still consumes that window and goes on with the next, and
// the pack reader already stopped at a call that made no progress, so the
// packs lose nothing.

#include "lib/plexa-source-client/git/git_inflate.h"

#include "lib/plexa-source-client/git/git_allocation_cap.h"

extern "C" int orvel_git_inflate(z_streamp stream, int flush) {
  // Each object, and each window of a large one, asks: a cancelled run's
  // reads end within one inflate. The refusal, noted by the ask, is the
  // call's answer.
  if (orvel::source_client::git_call_cancelled()) {
    stream->msg = const_cast<char*>("this run was cancelled");
    return Z_STREAM_ERROR;
  }
  const uInt input = stream->avail_in;
  const uInt room = stream->avail_out;
  const int status = ::inflate(stream, flush);
  if (status == Z_BUF_ERROR && stream->avail_in == input && stream->avail_out == room) {
    stream->msg = const_cast<char*>("the compressed object ends before its data does");
    return Z_DATA_ERROR;
  }
  return status;
}
