#!/usr/bin/env python3
"""The build text of cmake/version.cmake: the commit of the tree's own repository, the plain version
without one, and the git files whose change runs configure again; and the build folder's version.txt
names the commit checked out."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

CMAKE, SCRIPT, VERSION_TXT, SOURCE = sys.argv[1:5]
del sys.argv[1:5]


def git(folder, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
    return subprocess.run(["git", "-C", folder] + list(args), check=True, capture_output=True, text=True,
                          env=env).stdout.strip()


def text_of(folder):
    """(text, [depends]) that the script gives for folder."""
    out = subprocess.run([CMAKE, "-DVERSION=0.50.7", "-DSOURCE_DIR=" + folder, "-P", SCRIPT],
                         check=True, capture_output=True, text=True).stderr.split("\n")
    return out[0], [p for p in out[1].split(";") if p]


def commit(folder, name):
    with open(os.path.join(folder, name), "w") as f:
        f.write(name)
    git(folder, "add", name)
    git(folder, "commit", "-q", "-m", name)
    return git(folder, "rev-parse", "--short=7", "HEAD")


class VersionText(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.repo = os.path.join(self.root, "repo")
        os.makedirs(self.repo)
        git(self.repo, "init", "-q", "-b", "main")

    def tearDown(self):
        self.tmp.cleanup()

    def test_texts(self):
        first = commit(self.repo, "a")
        plain = os.path.join(self.root, "plain")
        inner = os.path.join(self.repo, "unpacked")
        os.makedirs(plain)
        os.makedirs(inner)
        worktree = os.path.join(self.root, "wt")
        git(self.repo, "worktree", "add", "-q", "-b", "side", worktree)
        side = commit(worktree, "b")
        cases = [
            ("the repository's commit", self.repo, "0.50.7+g" + first),
            ("a tree without git", plain, "0.50.7"),
            ("a folder inside another repository", inner, "0.50.7"),
            ("a work tree's own commit", worktree, "0.50.7+g" + side),
        ]
        for name, folder, want in cases:
            with self.subTest(name):
                self.assertEqual(text_of(folder)[0], want)

    def test_a_new_commit_changes_a_watched_file(self):
        commit(self.repo, "a")
        text, depends = text_of(self.repo)
        self.assertTrue(depends and all(os.path.isfile(p) for p in depends), depends)
        before = {p: open(p, "rb").read() for p in depends}
        second = commit(self.repo, "b")
        self.assertTrue(any(open(p, "rb").read() != before[p] for p in depends), depends)
        self.assertEqual(text_of(self.repo)[0], "0.50.7+g" + second)

    def test_build_folder_names_the_checked_out_commit(self):
        with open(VERSION_TXT) as f:
            built = f.read().strip()
        try:
            want = "+g" + git(SOURCE, "rev-parse", "--short=7", "HEAD")
        except subprocess.CalledProcessError:
            want = ""
        self.assertRegex(built, r"^\d+\.\d+\.\d+" + re.escape(want) + "$")


if __name__ == "__main__":
    unittest.main()
