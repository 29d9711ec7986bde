#pragma once
// The computer's name, as hash lists and the companion show it.
#include <optional>
#include <string>
#include <string_view>

namespace zib {

// The pretty host name (hostnamectl, else /etc/machine-info), else the host
// name, else "Computer". Never empty; blocks while hostnamectl runs.
std::string geraetename();

// The choice among what the system answered: the first that is valid UTF-8
// and not blank, trimmed. `machine_info` is the text of /etc/machine-info.
std::string geraetename_aus(const std::optional<std::string>& hostnamectl,
                            const std::optional<std::string>& machine_info,
                            const std::optional<std::string>& hostname);

}  // namespace zib
