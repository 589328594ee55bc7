#!/usr/bin/env bash
# scripts/check-style passes a file in the style without faults, and fails
# on a file that clang-format would change and on one with a fault that a
# kept clang-tidy check finds. Each file gets its own compile command.
set -euo pipefail
root=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

write_case() {  # name, then the file's text on standard input
  cat >"$work/$1.cpp"
}
write_case clean <<'CPP'
#include <charconv>
#include <string_view>

int port_of(std::string_view text) {
    int port = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), port);
    return parsed.ec == std::errc{} ? port : -1;
}
CPP
write_case misformatted <<'CPP'
int twice(int n)
{
    return 2*n;
}
CPP
write_case unchecked_conversion <<'CPP'
#include <cstdlib>

int port_of(const char* text) { return std::atoi(text); }
CPP

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
json.dump([{"directory": work, "file": f"{work}/{name}.cpp",
            "command": f"c++ -std=c++20 -c {work}/{name}.cpp -o {work}/{name}.o"}
           for name in ("clean", "misformatted", "unchecked_conversion")],
          open(f"{work}/compile_commands.json", "w"))
PY

failures=0
expect() {  # status wanted (pass or fail), case name
  local got=pass
  bash "$root/scripts/check-style" "$work" "$work/$2.cpp" >"$work/out" 2>&1 || got=fail
  if [[ $got != "$1" ]]; then
    echo "check_style_test: $2: wanted $1, got $got:" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  fi
}
expect pass clean
expect fail misformatted
expect fail unchecked_conversion
grep -q 'cert-err34-c' "$work/out" || { echo "check_style_test: the finding is not named" >&2; failures=$((failures + 1)); }
exit $((failures > 0))
