#pragma once

#include <filesystem>

#include "runtime/result.h"

// The development service's own certificate authority and the server certificate it issues
// for 127.0.0.1 and localhost. Clients trust `ca_certificate` (the launcher through
// SSL_CERT_FILE) instead of switching verification off.
struct TlsIdentity {
  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

// Loads the identity kept in `data_folder`, creating the folder (private to the user), the
// authority and the server certificate when they are missing, unreadable, or the server
// certificate expires within a day or was not issued by the kept authority.
Result<TlsIdentity> ensure_tls_identity(const std::filesystem::path& data_folder);
