/*
 * Checks a protocol error record: the message must be 1..=1024 bytes, and source_id and
 * logical_path are checked only when present; the code is not checked here.
 */
#include "lib/plexa-protocol/source/source_error.h"

#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {

Status validate_source_error(const SourceErrorV1& error) {
  ORVEL_TRY(check_bounded_text("message", error.message, 1024));
  if (error.source_id) ORVEL_TRY(check_identifier("source_id", *error.source_id, 64));
  if (error.logical_path) ORVEL_TRY(validate_logical_path("logical_path", *error.logical_path));
  return {};
}

}  // namespace orvel::plexa::source
