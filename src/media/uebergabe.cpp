/*
 * Defines ton_abgleichen with an empty body, so a call changes nothing.
 */
#include "media/uebergabe.h"

namespace zib {

void ton_abgleichen(App&, const config::Config&, const std::filesystem::path&, const std::string&) {}

}  // namespace zib
