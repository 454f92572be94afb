/* The publisher's tool orvo-release: keygen, pack and sign, checked by the
 * player's own signature check and install. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "player/update/update.h"
#include "tests/update/update_fixture.h"

using namespace update_test;

namespace {

using Result = CommandResult;

// Puts the tool's path before args, so callers pass only what follows the program name. Each call
// overwrites command.out and command.err in dir, but the Result holds their text, so earlier
// results stay usable. A status of 120 or 121 comes from the forked child when the tool could not
// be started.
Result run_tool(const TempDir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {ORVO_RELEASE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(dir, argv);
}

// One key and one package pass through the whole chain, and later steps reuse secret, public_hex,
// pk and sig. The package is damaged last, because everything before it needs the signed bytes.
TEST(Release, KeygenPackSignRoundTrip)
{
    TempDir dir;
    std::string secret = dir / "publisher.key";
    Result keygen = run_tool(dir, {"keygen", secret});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    // The secret key file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string secret_text = read_file(secret);
    // The 64 hex digits and one character after them, which the substr below cuts off.
    ASSERT_EQ(secret_text.size(), 65u);
    std::string secret_hex = secret_text.substr(0, 64);
    /* Only the public key is printed, never the secret one. */
    ASSERT_EQ(keygen.out.size(), 65u);
    std::string public_hex = keygen.out.substr(0, 64);
    unsigned char pk[32];
    // Also fills pk, the 32 bytes behind the 64 digits, for the direct calls of update_verify_file
    // below.
    ASSERT_EQ(update_parse_key(public_hex.c_str(), pk), 0);
    EXPECT_EQ(keygen.out.find(secret_hex), std::string::npos);
    EXPECT_EQ(keygen.err.find(secret_hex), std::string::npos);
    // The public key can be had again from the secret file, with exactly the output of keygen.
    Result again = run_tool(dir, {"pubkey", secret});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, keygen.out);
    EXPECT_EQ(again.err.find(secret_hex), std::string::npos);
    /* An existing key is never replaced. */
    EXPECT_NE(run_tool(dir, {"keygen", secret}).status, 0);
    // The status alone would not show a file that was overwritten before the tool failed.
    EXPECT_EQ(read_file(secret), secret_text);

    /* A program folder as the build leaves it, with the state of a run. */
    std::string dist = dir / "dist";
    std::filesystem::create_directories(dist + "/libs");
    // A folder without files, to see that it survives both packing and installing.
    std::filesystem::create_directories(dist + "/skins/empty");
    std::filesystem::create_directories(dist + "/_tmp");
    write_file(dist + "/orvo-player", "#!/bin/sh\necho player\n");
    ASSERT_EQ(chmod((dist + "/orvo-player").c_str(), 0755), 0);
    // More than 64 KiB, so content cut off at a buffer of that size would show in the comparison
    // after the install.
    write_file(dist + "/libs/libvelk.so", std::string(70000, 'L'));
    write_file(dist + "/skins/big.zip", "big");
    write_file(dist + "/config.txt", "user settings");
    write_file(dist + "/library.db", "user library");
    write_file(dist + "/current.m3u", "user playlist");
    write_file(dist + std::string("/") + UPDATE_REFUSED_FILE, "a refusal of this run");
    write_file(dist + "/_tmp/update.zip", "old");
    std::string package = dir / "orvo-0.5.zip";
    // The excluded path is given relative to the packed folder.
    Result pack = run_tool(dir, {"pack", dist, package, "--exclude", "skins/big.zip"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // The signature goes to a file beside the package, with ".sig" added to its name.
    Result sign = run_tool(dir, {"sign", secret, package, "0.5"});
    ASSERT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(sign.out.find(secret_hex), std::string::npos);
    EXPECT_EQ(sign.err.find(secret_hex), std::string::npos);
    // Without a third argument verify takes the package's own ".sig"; the relabelled case below
    // names another file.
    Result verify = run_tool(dir, {"verify", public_hex, package});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_NE(verify.out.find("version 0.5"), std::string::npos) << verify.out;

    /* The player's own check and install: the signature file names the
     * version, and the signature holds only for it. */
    std::string sig_text = read_file(package + ".sig");
    EXPECT_EQ(sig_text.substr(0, 4), "0.5\n");
    unsigned char sig[64];
    char version[32];
    ASSERT_EQ(update_parse_signature(sig_text.data(), (unsigned)sig_text.size(), version, sizeof version, sig), 0);
    EXPECT_STREQ(version, "0.5");
    EXPECT_EQ(update_verify_file(package.c_str(), "0.5", sig, pk), 0);
    // Same package, same signature: only the version differs, and it is part of what was signed.
    EXPECT_EQ(update_verify_file(package.c_str(), "0.6", sig, pk), -1);
    /* A version line changed by hand no longer verifies. */
    write_file(dir / "relabelled.sig", "0.6" + sig_text.substr(3));
    EXPECT_EQ(run_tool(dir, {"verify", public_hex, package, dir / "relabelled.sig"}).status, 1);
    std::string prog = dir / "prog";
    std::filesystem::create_directories(prog);
    write_file(prog + "/config.txt", "mine");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // update_install works on the current folder. That folder belongs to the whole process, so it
    // is set back before the result is asserted; otherwise a failed install would leave the
    // following tests in a temporary folder.
    ASSERT_EQ(chdir(prog.c_str()), 0);
    int installed = update_install(package.c_str());
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(installed, 0);
    EXPECT_EQ(read_file(prog + "/orvo-player"), "#!/bin/sh\necho player\n");
    ASSERT_EQ(stat((prog + "/orvo-player").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read_file(prog + "/libs/libvelk.so"), std::string(70000, 'L'));
    struct stat dst;
    EXPECT_EQ(stat((prog + "/skins/empty").c_str(), &dst), 0);
    EXPECT_TRUE(S_ISDIR(dst.st_mode));
    EXPECT_FALSE(exists(prog + "/skins/big.zip"));
    // Still "mine" and not "user settings": pack left the settings of the packed folder out, as it
    // did the other state files checked below.
    EXPECT_EQ(read_file(prog + "/config.txt"), "mine");
    EXPECT_FALSE(exists(prog + "/library.db"));
    EXPECT_FALSE(exists(prog + "/current.m3u"));
    EXPECT_FALSE(exists(prog + std::string("/") + UPDATE_REFUSED_FILE));
    EXPECT_FALSE(exists(prog + "/_tmp/update.zip"));

    /* Another key, or a changed package, does not verify. */
    std::string other = dir / "other.key";
    Result other_key = run_tool(dir, {"keygen", other});
    ASSERT_EQ(other_key.status, 0);
    EXPECT_EQ(run_tool(dir, {"verify", other_key.out.substr(0, 64), package}).status, 1);
    std::string bytes = read_file(package);
    // Flipping one bit always changes the byte, while the length and the ".sig" file stay as they
    // were.
    bytes[bytes.size() / 3] ^= 0x20;
    write_file(package, bytes);
    EXPECT_EQ(run_tool(dir, {"verify", public_hex, package}).status, 1);
    EXPECT_EQ(update_verify_file(package.c_str(), "0.5", sig, pk), -1);
}

TEST(Release, RefusesBadInput)
{
    TempDir dir;
    // Status 2 stands for wrong usage, status 1 for a well-formed command that fails or is
    // refused.
    EXPECT_EQ(run_tool(dir, {}).status, 2);
    EXPECT_EQ(run_tool(dir, {"sign"}).status, 2);
    EXPECT_EQ(run_tool(dir, {"sign", dir / "k", dir / "p.zip"}).status, 2);   /* no version */
    // Neither the key file nor the package named so far exists, so status 2 shows that the
    // arguments are judged before the files.
    EXPECT_EQ(run_tool(dir, {"verify", "xyz", dir / "p.zip"}).status, 2);
    std::string package = dir / "p.zip";
    // A valid package, so that the refusal below is due to the key file.
    ASSERT_TRUE(make_zip(package, {{"a.txt", "A", 0, false}}));
    write_file(dir / "not-a-key", "hello");
    EXPECT_EQ(run_tool(dir, {"sign", dir / "not-a-key", package, "0.5"}).status, 1);
    EXPECT_FALSE(exists(package + ".sig"));

    /* A version that is no dotted number, and a package the player would
     * refuse, are not signed. */
    std::string secret = dir / "publisher.key";
    ASSERT_EQ(run_tool(dir, {"keygen", secret}).status, 0);
    // Here the key is good and the text file takes the place of the package.
    EXPECT_EQ(run_tool(dir, {"sign", secret, dir / "not-a-key", "0.5"}).status, 1);
    EXPECT_FALSE(exists(dir / "not-a-key.sig"));
    for (const char *bad : {"", "v0.5", "0.5.", "1..2", "0.5 beta"})
        EXPECT_EQ(run_tool(dir, {"sign", secret, package, bad}).status, 2) << bad;
    EXPECT_FALSE(exists(package + ".sig"));
    // Two spellings close to the work folder "_tmp" and a path with a ".." step. The entry a.txt
    // was accepted in no doubtful form, so the second entry causes the refusal; make_zip writes
    // the archive anew each round.
    for (const char *name : {"_tmp./x", "_TMP /x", "a/../b"}) {
        ASSERT_TRUE(make_zip(package, {{"a.txt", "A", 0, false}, {name, "X", 0, false}}));
        Result r = run_tool(dir, {"sign", secret, package, "0.5"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_FALSE(exists(package + ".sig")) << name;
    }
    // Clears the last archive, so that the check after pack can only find a file made by pack.
    unlink(package.c_str());
    EXPECT_EQ(run_tool(dir, {"pack", dir / "missing", dir / "p.zip"}).status, 1);
    EXPECT_FALSE(exists(dir / "p.zip"));
}

/* --help and -h print every command with an example on standard output;
 * a usage error prints the same text on standard error with status 2. */
TEST(Release, HelpNamesEveryCommandWithAnExample)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        bool on_stdout;        /* the help text is on standard output */
        const char *message;   /* also on standard error; nullptr: none */
    };
    // Help is given only when its option stands alone: "--help extra" counts as an unknown
    // command.
    const Case cases[] = {
        {{"--help"}, 0, true, nullptr},
        {{"-h"}, 0, true, nullptr},
        {{}, 2, false, nullptr},
        {{"bogus"}, 2, false, "unknown command bogus"},
        {{"--help", "extra"}, 2, false, "unknown command --help"},
        {{"sign", "only-a-key"}, 2, false, "wrong arguments for sign"},
        {{"keygen"}, 2, false, "wrong arguments for keygen"},
        {{"verify", "a", "b", "c", "d"}, 2, false, "wrong arguments for verify"},
    };
    for (const Case &c : cases) {
        std::string what = c.args.empty() ? "(no arguments)" : c.args[0] + (c.args.size() > 1 ? " ..." : "");
        SCOPED_TRACE(what);
        Result r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        const std::string &help = c.on_stdout ? r.out : r.err;
        // The stream that does not carry the help must stay empty.
        EXPECT_EQ((c.on_stdout ? r.err : r.out), "");
        // The space after the name requires something to follow it, both in the usage line and in
        // the example.
        for (const char *cmd : {"keygen", "pubkey", "pack", "sign", "verify"}) {
            EXPECT_NE(help.find(std::string("orvo-release ") + cmd + " "), std::string::npos) << cmd << "\n" << help;
            EXPECT_NE(help.find(std::string("example: orvo-release ") + cmd + " "), std::string::npos)
                << cmd << "\n" << help;
        }
        EXPECT_NE(help.find("2 usage error"), std::string::npos) << help;
        if (c.message) {
            // rfind with position 0 matches only at the start, so the message has to come before
            // the help text.
            EXPECT_EQ(r.err.rfind(std::string("orvo-release: ") + c.message, 0), 0u) << r.err;
        }
    }
}

TEST(Release, VersionIsTheProjectVersion)
{
    TempDir dir;
    Result r = run_tool(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "orvo-release " ORVO_VERSION "\n");
    // The player and the tool must be built with the same version, or signing for this build would
    // name the wrong one.
    EXPECT_STREQ(UPDATE_VERSION, ORVO_VERSION);
}

/* Signing a version other than this build's is allowed (the package may
 * come from another build) but warned about: a player that reports an older
 * version than its package is offered that package again and again. */
TEST(Release, SignWarnsWhenTheVersionIsNotThisBuilds)
{
    TempDir dir;
    std::string secret = dir / "publisher.key";
    ASSERT_EQ(run_tool(dir, {"keygen", secret}).status, 0);
    std::string package = dir / "p.zip";
    ASSERT_TRUE(make_zip(package, {{"a.txt", "A", 0, false}}));
    struct Case {
        std::string version;
        bool warned;
    };
    // A trailing ".0" counts as the same version, while both a newer and an older one are warned
    // about.
    const Case cases[] = {
        {ORVO_VERSION, false},
        {ORVO_VERSION ".0", false},
        {ORVO_VERSION ".1", true},
        {"0.0.1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Result r = run_tool(dir, {"sign", secret, package, c.version});
        // The warning does not change the status, and the signature is still written.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning: signing as version " + c.version) != std::string::npos, c.warned) << r.err;
        // Each round replaces the ".sig" of the round before, so its first line must be the
        // version just signed.
        EXPECT_EQ(read_file(package + ".sig").rfind(c.version + "\n", 0), 0u);
    }
}

}  // namespace
