#pragma once
// Which passwords an encrypted copy may be made with. Only printable ASCII: archivers disagree
// on how other characters become the key's bytes, so an archive made with one might not open
// where it is needed.

#include <cstddef>
#include <string>

namespace encrypt {

// Shorter than this is used, with a warning: the key derivation is fixed and fast.
const std::size_t kLongPassword = 12;

// The result's detail of a copy or an upload not made for it.
extern const char kPasswordUnusable[];

// Why the password (in the clear) cannot be used; "" when it can.
std::string PasswordProblem(const std::string& plain);

}  // namespace encrypt
