#pragma once

// --identify: every screen SDL sees shows, in large letters, its index (the
// `display` key's value), its name as SDL gives it, its size and its
// position, for identify_seconds or until Escape, a window close or a
// termination signal; each screen is also listed on standard output.
// Reads no config.toml. The status to end with: 0, or 101 after a fatal
// failure (which ends the process itself).
inline constexpr int identify_seconds = 10;

int run_identify();
