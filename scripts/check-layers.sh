#!/bin/sh
# Checks that every #include "…" of the tree runs down the layers, never up or sideways.
#   scripts/check-layers.sh [repository root]
# The folder is the layer. Below the roof (src/app/) nothing includes a command group, and no
# group includes another; lib/ includes no src/; the folders below the groups include only those
# below them. Unit tests (a test/ folder beside the code) follow their folder's rule and may add
# test/support/; test/, bench/ and fuzz/ sit on top and may include anything. An include that
# breaks a rule is printed as file:line with the rule it breaks, and the script fails.
set -eu
cd "${1:-$(dirname "$0")/..}"

# Every file of the tree that may hold an include, from Git when the tree is a checkout.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files -co --exclude-standard -- 'src/*' 'lib/*' 'test/*' 'bench/*' 'fuzz/*' |
    grep -E '\.(cc|h|inc)$' || true)
else
  files=$(find src lib test bench fuzz -type f \( -name '*.cc' -o -name '*.h' -o -name '*.inc' \))
fi
[ -n "$files" ] || { echo "check-layers: no sources found" >&2; exit 1; }

# shellcheck disable=SC2086
printf '%s\n' $files | xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null | awk '
# The layers of src/ below the groups, lowest first; a folder may include those before it.
BEGIN {
  split("sys program cli config client", low, " ")
  for (i in low) rank["src/" low[i]] = i + 0
  # What two or more groups share, each in a folder named for what it does.
  split("comment_input sign_in persona_tokens skill_files", shared, " ")
  for (i in shared) rank["src/" shared[i]] = 10
  # The command groups: each includes itself and what is below the groups, never another group.
  split("auth tdrl tamsy quarin persona team skills inbox agents update", groups, " ")
  for (i in groups) { rank["src/" groups[i]] = 20; group["src/" groups[i]] = 1 }
  rank["src/app"] = 30
  # The libraries in order; the source client also reads the knowledge-base map.
  split("lib/base lib/plexa-protocol lib/plexa-kb-map lib/plexa-source-client", libs, " ")
  for (i in libs) librank[libs[i]] = i + 0
  # The source client is itself in layers, a folder each, lowest first.
  split("ports glob search admission walk git preparation tools runs", sub_layers, " ")
  for (i in sub_layers) subrank[sub_layers[i]] = i + 0
  # Sub-layers of a group that the rest of the group builds on, kept free of it (and of Asio)
  # so that the fuzz build can link them.
  own_only["src/tamsy/cards"] = 1
  own_only["src/quarin/views"] = 1
  bad = 0
}

# The folder that is the layer of a path: lib/<name>, src/<name>, or the top folder.
function layer(path,    p) {
  split(path, p, "/")
  if (p[1] == "lib" || p[1] == "src") return (p[3] == "" ? p[1] : p[1] "/" p[2])
  return p[1]
}
# The sub-layer of a path inside the source client: its folder below the library, or "".
function source_client_part(path,    p) {
  split(path, p, "/")
  return (p[4] == "" ? "" : p[3])
}
# The folder of a path two levels down in a group (src/tamsy/cards), for the own-only sub-layers.
function sub_folder(path,    p) {
  split(path, p, "/")
  return (p[4] == "" ? "" : p[1] "/" p[2] "/" p[3])
}
function fail(why) {
  printf "%s:%s: #include \"%s\": %s\n", file, line, target, why
  bad = 1
}

{
  # grep -Hn gives file:line:text; the include target is what sits between the quotes.
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
  target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)

  top = file; sub(/\/.*/, "", top)
  if (top == "test" || top == "bench" || top == "fuzz") next
  # A unit test follows the rule of the folder it sits in, and may use the shared test support.
  owner = file
  if (owner ~ /\/test\//) {
    if (target ~ /^test\/support\//) next
    sub(/\/test\/.*/, "/x", owner)
  }
  if (target ~ /^(test|bench|fuzz)\//) { fail("only tests include the test support"); next }

  from = layer(owner); to = layer(target)
  if (owner == "src/main.cc") next
  if (to == "src/app" && from != "src/app") { fail("nothing below the roof includes src/app/"); next }

  if (from ~ /^lib\//) {
    if (to !~ /^lib\//) { fail("lib/ includes no src/"); next }
    if (from == to) {
      if (from == "lib/plexa-source-client") {
        a = source_client_part(owner); b = source_client_part(target)
        if (a != b && a in subrank && b in subrank && subrank[b] > subrank[a])
          fail("the source client'"'"'s " a "/ includes no " b "/, which is above it")
      }
      next
    }
    if (!(to in librank) || librank[to] >= librank[from] || (from == "lib/plexa-kb-map" && to != "lib/base") ||
        (from == "lib/plexa-protocol" && to != "lib/base"))
      fail(from "/ runs up or sideways into " to "/")
    next
  }

  if (from ~ /^src\//) {
    if (to ~ /^lib\//) next
    if (!(from in rank)) { fail(from "/ is not a folder of the layer table in scripts/check-layers.sh"); next }
    if (!(to in rank)) { fail(to "/ is not a folder of the layer table in scripts/check-layers.sh"); next }
    if (from == to) {
      s = sub_folder(target)
      if (s in own_only && sub_folder(owner) != s) next
      s = sub_folder(owner)
      if (s in own_only && sub_folder(target) != s) fail(s "/ includes nothing of its group outside it")
      next
    }
    if (from == "src/app") next
    if (from in group && to in group) { fail("a group includes no other group"); next }
    if (rank[to] >= 20) { fail(from "/ is below the groups and includes none"); next }
    if (rank[to] >= rank[from]) fail(from "/ runs up or sideways into " to "/")
    next
  }
}
END { exit bad }
'
