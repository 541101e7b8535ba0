// Debian's libgit2 archive carries SPNEGO ("Negotiate") authentication for
// its HTTP transport, built on the Kerberos GSS-API, which has no static
// archive. The source client never uses a transport: it only reads the
// object store. These stand-ins satisfy the linker without loading Kerberos
// at every start of the program, and refuse every call.

#include <cstdint>

namespace {
constexpr std::uint32_t kGssFailure = 13u << 16;  // GSS_S_FAILURE
}  // namespace

extern "C" {

void* GSS_C_NT_HOSTBASED_SERVICE = nullptr;

std::uint32_t gss_delete_sec_context(std::uint32_t*, void*, void*) { return kGssFailure; }
std::uint32_t gss_display_status(std::uint32_t*, std::uint32_t, int, void*, std::uint32_t*, void*) {
  return kGssFailure;
}
std::uint32_t gss_import_name(std::uint32_t*, void*, void*, void*) { return kGssFailure; }
std::uint32_t gss_indicate_mechs(std::uint32_t*, void*) { return kGssFailure; }
std::uint32_t gss_init_sec_context(std::uint32_t*, void*, void*, void*, void*, std::uint32_t, std::uint32_t, void*,
                                   void*, void*, void*, std::uint32_t*, std::uint32_t*) {
  return kGssFailure;
}
std::uint32_t gss_release_buffer(std::uint32_t*, void*) { return kGssFailure; }
std::uint32_t gss_release_name(std::uint32_t*, void*) { return kGssFailure; }
std::uint32_t gss_release_oid_set(std::uint32_t*, void*) { return kGssFailure; }
}
