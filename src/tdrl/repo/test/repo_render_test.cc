// The text forms of `tdrl repo`: what a reply missing a key shows or refuses.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/program/output.h"
#include "src/tdrl/repo/repo_render.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;
using Renderer = Status (*)(Output&, const ApiResponse&, bool);

// One renderer call. `reply` is parsed as JSON and also passed as raw text, and `json` picks the
// mode.
struct Case {
  const char* name;
  Renderer render;
  const char* reply;
  bool json;
  // Also compared when the renderer fails, where it must be empty; that is how a case shows
  // nothing was written before the error.
  std::string out;  // written on success
  std::string error;  // empty: success
};

TEST(RepoRender, RepliesShowTheirKeysOrFailBeforeWritingAnything) {
  // Cases are grouped by renderer. Text tables pad every column to its widest cell, header
  // included, so trailing spaces in the expected rows are part of the output. Among the cursor
  // cases, a cursor with quotes or a semicolon is single-quoted, and an empty cursor becomes ''. A
  // cursor starting with "-" and holding a control character is joined to the option with "=" and
  // written in escaped-quote form.
  const Case cases[] = {
      {"list of two, keys missing or mistyped", render_repo_list,
       R"([{"owner":"acme","name":"w","is_public":true,"default_branch":"main","git_url":"g"},
           {"owner":"acme","name":"","is_public":"yes","default_branch":7}])",
       false,
       "OWNER  NAME  VISIBILITY  DEFAULT  GIT_URL\n"
       "acme   w     public      main     g      \n"
       "acme         -           -        -      \n",
       ""},
      {"list of one object", render_repo_list, R"({"owner":"o","name":"n","is_public":false})",
       false,
       "OWNER  NAME  VISIBILITY  DEFAULT  GIT_URL\n"
       "o      n     private     -        -      \n",
       ""},
      {"list row that is not an object", render_repo_list, R"([3])", false,
       "OWNER  NAME  VISIBILITY  DEFAULT  GIT_URL\n"
       "-      -     -           -        -      \n",
       ""},
      {"empty list", render_repo_list, "[]", false, "OWNER  NAME  VISIBILITY  DEFAULT  GIT_URL\n", ""},
      {"list that is a string", render_repo_list, R"("x")", false, "", "expected JSON object or array"},
      {"list as JSON is the reply", render_repo_list, R"("x")", true, "\"x\"\n", ""},

      {"pending page with a plain cursor", render_pending_deletions,
       R"({"repos":[{"owner":"a","name":"b","purge_after":"2026-01-02T03:04:05Z"}],"next_cursor":"c2"})",
       false,
       "OWNER  NAME  PERMANENT DELETION  \n"
       "a      b     2026-01-02T03:04:05Z\n"
       "Next page: orvel tdrl repo pending-deletion --cursor c2\n",
       ""},
      {"a cursor that would run something is quoted", render_pending_deletions,
       R"({"repos":[],"next_cursor":"x'; rm -rf ~"})", false,
       "OWNER  NAME  PERMANENT DELETION\n"
       "Next page: orvel tdrl repo pending-deletion --cursor 'x'\\''; rm -rf ~'\n",
       ""},
      {"an empty cursor stays one word", render_pending_deletions, R"({"repos":[],"next_cursor":""})",
       false,
       "OWNER  NAME  PERMANENT DELETION\nNext page: orvel tdrl repo pending-deletion --cursor ''\n",
       ""},
      {"a cursor the parser would take for an option joins it", render_pending_deletions,
       R"({"repos":[],"next_cursor":"-x\u001b"})", false,
       "OWNER  NAME  PERMANENT DELETION\nNext page: orvel tdrl repo pending-deletion --cursor=$'-x\\x1b'\n", ""},
      {"null cursor: no next line", render_pending_deletions, R"({"repos":[],"next_cursor":null})",
       false, "OWNER  NAME  PERMANENT DELETION\n", ""},
      {"JSON keeps the cursor and adds no line", render_pending_deletions,
       R"({"repos":[],"next_cursor":"c2"})", true,
       "{\n  \"repos\": [],\n  \"next_cursor\": \"c2\"\n}\n", ""},
      {"no repos", render_pending_deletions, R"({"next_cursor":"c"})", false, "",
       "pending deletion response missing repos"},
      {"not an object", render_pending_deletions, "[]", false, "",
       "pending deletion response missing repos"},
      {"a bad second row prints nothing", render_pending_deletions,
       R"({"repos":[{"owner":"a","name":"b","purge_after":"t"},{"owner":"a","name":"b"}]})", false, "",
       "repository response missing purge_after"},
      {"a row that is not an object lacks owner", render_pending_deletions, R"({"repos":[1]})", false,
       "", "repository response missing owner"},

      {"deletion notice", render_deletion_scheduled,
       R"({"owner":"acme","name":"w","purge_after":"T"})", false,
       "Scheduled acme/w for permanent deletion at T.\n"
       "Restore before then: orvel tdrl repo restore acme/w\n",
       ""},
      {"deletion without name", render_deletion_scheduled, R"({"owner":"acme","purge_after":"T"})",
       false, "", "repository response missing name"},

      {"visibility", render_visibility, R"({"owner":"o","name":"n","is_public":false,"x":1})", false,
       "o/n private\n", ""},
      {"visibility as JSON is a summary", render_visibility,
       R"({"owner":"o","name":"n","is_public":true,"x":1})", true,
       "{\n  \"repository\": \"o/n\",\n  \"visibility\": \"public\",\n  \"is_public\": true\n}\n", ""},
      {"visibility without is_public", render_visibility, R"({"owner":"o","name":"n"})", false, "",
       "visibility response missing is_public"},
      {"...in JSON too", render_visibility, R"({"owner":"o","name":"n","is_public":"yes"})", true, "",
       "visibility response missing is_public"},
      {"visibility of a non-object", render_visibility, "[]", true, "",
       "visibility response missing owner"},

      {"auto-delete on", render_auto_delete, R"({"auto_delete_merged_branches":true})", false,
       "auto-delete merged branches: on\n", ""},
      {"auto-delete missing", render_auto_delete, R"({"owner":"o"})", false,
       "auto-delete merged branches: off\n", ""},
      {"auto-delete not a boolean", render_auto_delete, R"({"auto_delete_merged_branches":"true"})",
       false, "auto-delete merged branches: off\n", ""},
      {"auto-delete of a non-object", render_auto_delete, "null", false,
       "auto-delete merged branches: off\n", ""},
  };
  // Every case is given status 200; none of these renderers looks at the status.
  for (const Case& c : cases) {
    StringOutput out;
    // `ordered_json::parse` needs valid JSON, so each reply text must parse; "null" and a bare
    // string are valid.
    Status s = c.render(out, ApiResponse{200, ordered_json::parse(c.reply), c.reply}, c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    } else {
      // ASSERT stops at the first case that succeeds unexpectedly, since it has no error whose
      // message could be compared.
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.error) << c.name;
    }
    // Checked in both branches, so a failing case must also leave the output empty.
    EXPECT_EQ(out.text(), c.out) << c.name;
  }
}

}  // namespace
}  // namespace orvel
