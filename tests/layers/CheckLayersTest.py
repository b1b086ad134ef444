#!/usr/bin/env python3
"""The layer check on small trees of its own: outside headers are held
against what each library links, publicly or privately."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")


class LayerCheck(unittest.TestCase):
    def run_check(self, libraries, files):
        """libraries: name -> (public links, private links); each library's
        folder is src/<name>. files: path below src -> text."""
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "src")
            for name in libraries:
                os.makedirs(os.path.join(src, name))
            for path, text in files.items():
                with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                    f.write(text)
            layers = os.path.join(root, "layers.txt")
            with open(layers, "w", encoding="utf-8") as f:
                for name, (public, private) in libraries.items():
                    f.write(f"{name}|{os.path.join(src, name)}|{' '.join(public)}|{' '.join(private)}|\n")
            run = subprocess.run([sys.executable, CHECK, layers, src], capture_output=True, text=True)
            return run.returncode, run.stdout

    # A crypto layer that keeps libcrypto to its sources, and a library above it.
    CRYPTO = {"crypto": ([], ["PkgConfig::LIBCRYPTO"]), "above": (["crypto"], [])}

    def test_openssl_above_the_library_that_links_it_privately_is_flagged(self):
        code, out = self.run_check(self.CRYPTO, {
            "crypto/Digest.h": "#pragma once\n",
            "crypto/Digest.cpp": "#include <openssl/evp.h>\n#include \"crypto/Digest.h\"\n",
            "above/View.cpp": "#include <openssl/evp.h>\n#include \"crypto/Digest.h\"\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("View.cpp: <openssl/evp.h> without linking PkgConfig::LIBCRYPTO (above)", out)
        self.assertNotIn("Digest.cpp", out)

    def test_sqlite_in_a_library_that_does_not_link_it_is_flagged(self):
        code, out = self.run_check({"db": ([], ["PkgConfig::SQLITE3"]), "logic": (["db"], [])}, {
            "db/Connection.cpp": "#include <sqlite3.h>\n",
            "logic/Rules.cpp": "#include <sqlite3.h>\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("Rules.cpp: <sqlite3.h> without linking PkgConfig::SQLITE3 (logic)", out)

    def test_public_outside_link_without_a_header_that_needs_it_is_flagged(self):
        code, out = self.run_check({"crypto": (["PkgConfig::LIBCRYPTO"], [])}, {
            "crypto/Digest.h": "#pragma once\n",
            "crypto/Digest.cpp": "#include <openssl/evp.h>\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("crypto links PkgConfig::LIBCRYPTO publicly, but none of its headers includes it", out)

    def test_public_outside_link_that_a_header_needs_passes_upwards(self):
        code, out = self.run_check({"net": (["PkgConfig::LIBCURL"], []), "above": (["net"], [])}, {
            "net/Adapter.h": "#pragma once\n#include <curl/curl.h>\n",
            "above/Request.cpp": "#include <curl/curl.h>\n#include \"net/Adapter.h\"\n"})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
