/*
 * Makes a uniquely named directory under the system temporary directory, hands out paths beneath
 * it, and deletes the whole tree when the object is destroyed. Every helper that creates a file,
 * directory, link, fifo or socket first creates any missing parent directories, so a test can name
 * a deep path directly. A failure to create the root, a fifo or a socket aborts the process
 * instead of throwing.
 */
#include "lib/plexa-source-client/test/support/temp_tree.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace orvel::source_client::testing {

TempTree::TempTree() {
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-tree-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  // canonical resolves any links in the temporary directory's own path, so paths built from root()
  // compare equal to fully resolved ones.
  root_ = std::filesystem::canonical(tmpl);
}

TempTree::~TempTree() {
  // Every filesystem call here reports through this error_code, so the destructor never throws; a
  // failed step only ends the permission pass, and remove_all is still attempted.
  std::error_code ec;
  // Directories a test made unreadable must not outlive it.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped so that permissions are widened only on real directories in the tree,
    // never on whatever a link points to.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // The directory gets owner read, write and search before the iterator steps into it, so the
      // walk can descend and remove_all can delete what is inside.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempTree::write(std::string_view relative, std::string_view bytes) const {
  const std::filesystem::path p = path(relative);
  std::filesystem::create_directories(p.parent_path());
  // trunc makes a second write to the same path replace the file instead of extending it.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::filesystem::path TempTree::mkdir(std::string_view relative) const {
  const std::filesystem::path p = path(relative);
  std::filesystem::create_directories(p);
  return p;
}

std::filesystem::path TempTree::symlink(const std::filesystem::path& target, std::string_view relative) const {
  const std::filesystem::path p = path(relative);
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::create_symlink(target, p);
  return p;
}

void make_fifo(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  if (::mkfifo(p.c_str(), 0644) != 0) std::abort();
}

void make_unix_socket(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero, so the memcpy below copies size + 1
  // bytes and a longer path aborts.
  if (p.native().size() >= sizeof address.sun_path) std::abort();
  std::memcpy(address.sun_path, p.c_str(), p.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind creates the socket file; closing the descriptor leaves that file on disk for the test to
  // find.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  ::close(fd);
}

}  // namespace orvel::source_client::testing
