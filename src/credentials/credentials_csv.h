#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "credentials/credential_store.h"

namespace brenvik::credentials {

// A site's list: a header naming the columns (mac, user, password, login_id, login_password, in any
// order; mac required), then one camera a line. Fields may be quoted with '"' (a doubled quote inside
// stands for one), so passwords may hold commas. Blank lines are skipped.
struct CsvImport {
  std::vector<CameraCredentials> cameras;
  std::vector<std::string> errors;  // "line N: why"; when any, nothing is to be imported
};

CsvImport parse_credentials_csv(std::string_view text);

}  // namespace brenvik::credentials
