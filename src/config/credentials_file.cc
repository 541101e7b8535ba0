#include "src/config/credentials_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "lib/base/atomic_file.h"
#include "lib/base/utf8.h"
#include "src/config/config_dir.h"
#include "lib/base/json/json.h"
#include "src/config/text_file.h"

namespace orvel {
namespace {

std::atomic<bool> notice_printed{false};

void print_to_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The directory is made owner-only on every write, so a directory created
// earlier by something else is tightened too.
Status prepare_directory(const std::filesystem::path& path) {
  ORVEL_TRY(create_parent_dir(path, "credentials dir"));
  if (!path.parent_path().empty()) set_owner_only(path.parent_path(), 0700);
  return {};
}

Status replace_secrets_file(const std::filesystem::path& path, std::string_view text) {
  ORVEL_ASSIGN_OR_RETURN(StagedFile staged,
                         StagedFile::write(path, text, FileMode{0600, true}, StagedFile::OnSignal::Removed));
  return staged.commit();
}

}  // namespace

Result<std::filesystem::path> credentials_file_path() {
  return locate_config_file("credentials.json", NonUtf8::Skip, NonUtf8::Skip, NonUtf8::Skip,
                            "the Orvel file credential store");
}

Result<CredentialMap> read_credentials_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there holds nothing; one that cannot be seen
    // must not be taken as empty and then replaced by the next write.
    if (errno == ENOENT) return CredentialMap{};
    return Error::last_os_error().context("read credentials " + display_path(path));
  }
  // Only a file's mode is worth tightening; anything else is refused below.
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    print_to_stderr("warning: " + display_path(path) +
                    " is group/other-accessible; tighten to 0600 (chmod 600).\n");
  }
  ORVEL_ASSIGN_OR_RETURN(std::string text,
                         read_text_file(path).context("read credentials " + display_path(path)));
  if (trim_white_space(text).empty()) return CredentialMap{};
  return json::decode_text<CredentialMap>(text).context("parse credentials " + display_path(path));
}

Status write_credentials_file(const std::filesystem::path& path, const CredentialMap& credentials) {
  ORVEL_TRY(prepare_directory(path));
  // Created 0600 in a temporary file and renamed: the secret is never
  // readable by others, and a crash leaves the previous file whole. A
  // signal meanwhile takes the copy of every secret with the run.
  ORVEL_TRY(replace_secrets_file(path, credentials_file_text(credentials))
                .context("write credentials " + display_path(path)));
  set_owner_only(path, 0600);
  return {};
}

Result<LockFile> lock_credentials_file(const std::filesystem::path& path) {
  ORVEL_TRY(prepare_directory(path));
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  return LockFile::acquire(lock_path, 0600).context("lock credentials " + display_path(lock_path));
}

Status update_credentials_file(const std::filesystem::path& path,
                               const std::function<Result<bool>(CredentialMap&)>& change) {
  ORVEL_ASSIGN_OR_RETURN(LockFile lock, lock_credentials_file(path));
  ORVEL_ASSIGN_OR_RETURN(CredentialMap credentials, read_credentials_file(path));
  ORVEL_ASSIGN_OR_RETURN(bool changed, change(credentials));
  if (!changed) return {};
  return write_credentials_file(path, credentials);
}

std::string credentials_file_text(const CredentialMap& credentials) {
  return json::encode_pretty(credentials);
}

void file_store_notice(const std::filesystem::path& path) {
  if (notice_printed.exchange(true)) return;
  print_to_stderr("No OS keyring (Secret Service) found \xE2\x80\x94 storing orvel credentials in " +
                  display_path(path) +
                  " (permissions 0600). To use a keyring instead, set up a Secret Service such as "
                  "gnome-keyring (e.g. `sudo apt install gnome-keyring`).\n");
}

void set_owner_only(const std::filesystem::path& path, mode_t mode) {
  while (::chmod(path.c_str(), mode) != 0 && errno == EINTR) {
  }
}

}  // namespace orvel
