#pragma once
// The SSH credential file's reader, shared by the program and the SSH module.

#include <string>

// The unescaped value of `id` (1 up) in the credential file at `path`; its
// length, 0 when the file, the id or a whole value is missing.
int Read_ssh_credential_file(const std::string& path, int id, std::string* value);
