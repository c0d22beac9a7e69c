#pragma once
// The compiled-in application context: identity, the one window, the page's
// security settings, the window icon and the embedded page.
#include "shell/app.hpp"

namespace kelvo::lib {

inline constexpr const char* kProductName = "Kelvo";
inline constexpr const char* kVersion = "0.1.16";
inline constexpr const char* kIdentifier = "com.kelvosecuritymanager.vaultapp";
inline constexpr const char* kPackageName = "Kelvo";
inline constexpr const char* kPackageDescription = "Kelvo — a secure, cross-platform password manager.";
inline constexpr const char* kInternalPackageName = "kelvo-security-manager";

// The start screens' navy (--navy-bg, oklch(22% .06 260)), shown from the
// window's first frame; ui/styles/startColour.test.ts keeps the two equal.
inline constexpr const char* kStartBackground = "#091a36";

// Only our own bundle may run in the page that holds the decrypted vault.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

shell::Context build_context();

}  // namespace kelvo::lib
