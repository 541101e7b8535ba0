// libgit2 parses the system's certificate bundle as it starts, for its
// HTTPS transport, and keeps it for the life of the process. The source
// client reads local object stores only and never opens a transport, so
// the library's two calls that parse certificates (renamed in its archive
// at build time, see CMakeLists.txt) come here, parse nothing and fail as
// a missing file does; the library starts without certificates.

namespace {
// MBEDTLS_ERR_X509_FILE_IO_ERROR
constexpr int kFileError = -0x2900;
}  // namespace

extern "C" {

int orvel_git_parse_certificate_file(void*, const char*) { return kFileError; }
int orvel_git_parse_certificate_path(void*, const char*) { return kFileError; }
}
