"""packaging/thirdparty.py: what the notices and the SBOM are made of, on small fixtures (data/) and
on the repository's own picture licences. Run by CTest as packaging_thirdparty."""

import hashlib
import json
import os
import tempfile
import unittest
import zipfile

import thirdparty as tp

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
ROOT = os.path.dirname(os.path.dirname(HERE))
SHIPPED_MODULES = {"qtcore", "qtgui", "qtwidgets", "qtnetwork"}


def real_summary():
    with open(os.path.join(DATA, "config.summary"), encoding="utf-8") as f:
        return tp.parse_config_summary(f.read())


class ConfigSummaryTest(unittest.TestCase):
    def test_reads_the_lines_of_the_qt_that_was_built(self):
        summary = real_summary()
        for label, value in [("Using system zlib", "no"), ("FreeType", "yes"), ("Using system FreeType", "no"),
                             ("JPEG", "yes"), ("Using system libjpeg", "no"), ("Vulkan", "no"),
                             ("Qt directly linked to OpenSSL", "yes"), ("Qt D-Bus", "no")]:
            with self.subTest(label=label):
                self.assertEqual(summary.get(label), value)

    def test_bundled_parts_as_the_notices_must_list_them(self):
        self.assertEqual(tp.bundled_ids_of(real_summary()),
                         ["zlib", "doubleconversion", "pcre2", "freetype", "harfbuzz-ng", "libjpeg", "libpng", "md4c"])


class SelectionTest(unittest.TestCase):
    """Which attributions go into the notices, from config.summary and the Qt modules that ship."""

    def test_table(self):
        entries = tp.read_attributions(os.path.join(DATA, "qt"))
        everything = {"zlib", "libjpeg", "freetype", "freetype-zlib"}
        cases = [
            # name, summary lines changed (None: line removed), modules, included
            ("as built", {}, SHIPPED_MODULES, everything),
            ("system zlib", {"Using system zlib": "yes"}, SHIPPED_MODULES, everything - {"zlib"}),
            ("no JPEG", {"JPEG": "no"}, SHIPPED_MODULES, everything - {"libjpeg"}),
            ("system FreeType", {"Using system FreeType": "yes"}, SHIPPED_MODULES,
             everything - {"freetype", "freetype-zlib"}),
            ("Vulkan built", {"Vulkan": "yes"}, SHIPPED_MODULES, everything | {"VulkanMemoryAllocator"}),
            # A summary that says nothing leaves nothing out.
            ("lines missing", {"Using system zlib": None, "Vulkan": None}, SHIPPED_MODULES,
             everything | {"VulkanMemoryAllocator"}),
            ("Qt Core alone", {}, {"qtcore"}, {"zlib"}),
            ("Qt Test shipped", {}, SHIPPED_MODULES | {"qttestlib"}, everything | {"cycle"}),
        ]
        for name, changes, modules, expected in cases:
            with self.subTest(case=name):
                summary = real_summary()
                for label, value in changes.items():
                    if value is None:
                        summary.pop(label, None)
                    else:
                        summary[label] = value
                included, left_out = tp.select_attributions(entries, summary, modules)
                self.assertEqual({e["Id"] for e in included}, expected)
                reasons = dict(left_out)
                # Unix-only code never ships for Windows, whatever the summary says.
                self.assertEqual(reasons["forkfd"], "another platform's code")
                self.assertEqual(set(reasons) | {e["Id"] for e in included}, {e["Id"] for e in entries})

    def test_licence_files_of_one_or_many(self):
        entries = {e["Id"]: e for e in tp.read_attributions(os.path.join(DATA, "qt"))}
        self.assertEqual([os.path.basename(p) for p in tp.licence_files_of(entries["libjpeg"])],
                         ["LICENSE", "ijg-license.txt"])
        self.assertEqual([os.path.basename(p) for p in tp.licence_files_of(entries["zlib"])], ["LICENSE"])
        # Raw line breaks inside strings, as Qt writes them.
        self.assertIn("\nCopyright (C) 1991-2017", entries["libjpeg"]["Copyright"])


class LicenceTest(unittest.TestCase):
    def test_cyclonedx_choice(self):
        for given, expected in [
            ("MIT", [{"license": {"id": "MIT"}}]),
            ("GPL-3.0-or-later WITH GCC-exception-3.1", [{"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}]),
            ("IJG AND BSD-3-Clause AND Zlib", [{"expression": "IJG AND BSD-3-Clause AND Zlib"}]),
            ("ICC License", [{"license": {"name": "ICC License"}}]),
            ("urn:dje:license:bitstream", [{"license": {"name": "urn:dje:license:bitstream"}}]),
            (None, [{"license": {"name": "Public Domain"}}]),
        ]:
            with self.subTest(given=given):
                self.assertEqual(tp.cyclonedx_licence(given, "Public Domain"), expected)

    def test_spdx_of_attribution(self):
        for given, expected in [("FTL or GPL-2.0", "FTL OR GPL-2.0"), ("Zlib", "Zlib"), ("NONE", None),
                                (None, None), ("BSD-2-Clause and Imlib2", "BSD-2-Clause AND Imlib2")]:
            with self.subTest(given=given):
                self.assertEqual(tp.spdx_of({"LicenseId": given}), expected)

    def test_common_licences_a_copyright_file_points_to(self):
        text = ("Public License is in `/usr/share/common-licenses/GPL', version 3 of this\n"
                "license in `/usr/share/common-licenses/GPL-3'.\n"
                " /usr/share/common-licenses/LGPL-2.1.\n and again /usr/share/common-licenses/GPL-3\n")
        self.assertEqual(tp.common_licences_in(text), ["GPL", "GPL-3", "LGPL-2.1"])

    def test_copyright_field_of_the_files_star_paragraph(self):
        text = ("Format: x\n\nFiles: *\nCopyright: 2016-2020 The Qt Company Ltd.\n 2008 Nokia\nLicense: LGPL-3\n\n"
                "Files: src/3rdparty/zlib/*\nCopyright: Jean-loup Gailly\nLicense: Zlib\n")
        self.assertEqual(tp.debian_copyright_field(text), "2016-2020 The Qt Company Ltd.\n2008 Nokia")


class PictureLicencesTest(unittest.TestCase):
    def test_the_bundles_own_file(self):
        with open(os.path.join(ROOT, "resources", "image", "LICENSES.md"), encoding="utf-8") as f:
            parts = tp.parse_picture_licences(f.read())
        self.assertEqual([(p["name"], p["version"], p["spdx"], p["purl"]) for p in parts],
                         [("Tabler Icons", "3.57.0", "MIT", "pkg:npm/%40tabler/icons@3.57.0"),
                          ("DejaVu Sans (rendered glyphs)", "2.37", "Bitstream-Vera",
                           "pkg:deb/debian/fonts-dejavu-core@2.37-6")])
        for part in parts:
            with self.subTest(part=part["name"]):
                self.assertIn("Permission is hereby granted", part["text"])
                self.assertTrue(part["copyright"].startswith("Copyright (c) "))


class ClassifyTest(unittest.TestCase):
    locations = [("program", "/b/build-win"), ("qt", "/c/qt"), ("openssl", "/c/openssl")]

    @staticmethod
    def owner(path):
        return {"/usr/lib/gcc/libstdc++-6.dll": "gcc-mingw-w64-x86-64-posix-runtime",
                "/usr/lib/zlib1.dll": "libz-mingw-w64"}.get(path)

    def test_known_files_by_where_they_came_from(self):
        origins = {"storefront.exe": "/b/build-win/storefront.exe", "Qt5Core.dll": "/c/qt/bin/Qt5Core.dll",
                   "platforms/qwindows.dll": "/c/qt/plugins/platforms/qwindows.dll",
                   "libssl-3-x64.dll": "/c/openssl/bin/libssl-3-x64.dll",
                   "libstdc++-6.dll": "/usr/lib/gcc/libstdc++-6.dll"}
        self.assertEqual(tp.classify(sorted(origins), origins, self.locations, self.owner), {
            "program": ["storefront.exe"], "qt": ["Qt5Core.dll", "platforms/qwindows.dll"],
            "openssl": ["libssl-3-x64.dll"], "deb:gcc-mingw-w64-x86-64-posix-runtime": ["libstdc++-6.dll"]})

    def test_unknown_files_are_named(self):
        cases = [
            ("planted", "planted-extra.dll", None, "planted-extra.dll: installed by no install rule"),
            ("from elsewhere", "other.dll", "/opt/other/other.dll", "other.dll: from /opt/other/other.dll, which is no part"),
            ("a Debian package of unknown licence", "zlib1.dll", "/usr/lib/zlib1.dll",
             "zlib1.dll: from /usr/lib/zlib1.dll, Debian package libz-mingw-w64, whose licence is not known here"),
            # A folder whose name only starts like a known one is not that one.
            ("beside Qt", "Qt5Extra.dll", "/c/qt-other/bin/Qt5Extra.dll", "Qt5Extra.dll: from /c/qt-other/bin/Qt5Extra.dll"),
        ]
        for name, file, source, message in cases:
            with self.subTest(case=name):
                origins = {"storefront.exe": "/b/build-win/storefront.exe"}
                if source:
                    origins[file] = source
                with self.assertRaises(tp.Unshippable) as raised:
                    tp.classify(["storefront.exe", file], origins, self.locations, self.owner)
                self.assertIn(message, str(raised.exception))
                self.assertNotIn("storefront.exe", str(raised.exception))


class VersionsTest(unittest.TestCase):
    def test_debian_version_order(self):
        for older, newer in [("3.0.20-1~deb12u2", "3.0.22-1~deb12u2"), ("3.0.9-1", "3.0.10-1"),
                             ("1.0~rc1-1", "1.0-1"), ("5.15.8+dfsg-11+deb12u2", "5.15.8+dfsg-11+deb12u3"),
                             ("3.0.17-1~deb12u2", "3.0.17-1~deb12u3")]:
            with self.subTest(older=older, newer=newer):
                self.assertLess(tp.debian_version_key(older), tp.debian_version_key(newer))
        self.assertEqual(tp.newest_listed(["3.0.17-1~deb12u2", "3.0.22-1~deb12u2", "3.1.1-1", "3.0.20-1~deb12u2"],
                                          lambda v: v.startswith("3.0.")), "3.0.22-1~deb12u2")

    def test_an_older_source_is_said_loudly(self):
        cases = [("3.0.20-1~deb12u2", "3.0.22-1~deb12u2", "!!! OLDER SOURCE USED: OpenSSL is built from Debian's openssl "
                  "3.0.20-1~deb12u2, but Debian lists 3.0.22-1~deb12u2"),
                 ("3.0.22-1~deb12u2", "3.0.22-1~deb12u2", "Sources used: OpenSSL from Debian's openssl 3.0.22-1~deb12u2 "
                  "(the newest Debian lists)"),
                 ("3.0.22-1~deb12u2", None, "(Debian's lists name none to compare)")]
        for used, newest, line in cases:
            with self.subTest(used=used, newest=newest):
                properties = tp.version_properties(used, newest)
                self.assertEqual(properties.get("older-source-used") == "true", line.startswith("!!!"))
                model = {"components": [{"name": "OpenSSL", "debian_source": "openssl", "properties": properties}]}
                self.assertIn(line, tp.version_lines(model)[0])


def small_model(bundled_ids=("zlib", "libjpeg", "freetype")):
    texts = {"LGPL-3.0": "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n",
             "GPL-3.0": "GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\nTERMS AND CONDITIONS\n",
             "Apache-2.0": "Apache License\nVersion 2.0, January 2004\nEND OF TERMS AND CONDITIONS\n"}
    bundled = [{"id": i, "name": i, "version": "1", "spdx": "Zlib", "licence_name": "", "usage": "used",
                "copyright": "Copyright x", "texts": [f"{i} text"]} for i in bundled_ids]
    qt = {"key": "qt", "name": "Qt", "version": "5.15.8", "spdx": "LGPL-3.0-only", "files": ["Qt5Core.dll"],
          "debian_source": "qtbase-opensource-src", "debian_version": "5.15.8+dfsg-11+deb12u3",
          "patches": ["qtbase-bounded-http-header.diff"], "patch_texts": ["--- a\n+++ b\n"], "bundled": bundled,
          "properties": tp.version_properties("5.15.8+dfsg-11+deb12u3", "5.15.8+dfsg-11+deb12u3")}
    openssl = {"key": "openssl", "name": "OpenSSL", "version": "3.0.22", "spdx": "Apache-2.0",
               "files": ["libssl-3-x64.dll"], "debian_source": "openssl", "debian_version": "3.0.22-1~deb12u2"}
    return {"product": {"name": tp.PRODUCT, "version": "17.5.1"}, "qt": qt, "components": [qt, openssl],
            "sources_archive": "storefront-17.5.1-windows-x64-sources.tar", "licence_texts": texts,
            "freetype_year": "2020", "program_files": ["storefront.exe"]}


class NoticesTest(unittest.TestCase):
    def test_the_sentences_the_licences_ask_for(self):
        cases = [(("zlib", "libjpeg", "freetype"), True, True), (("zlib",), False, False),
                 (("libjpeg",), True, False), (("freetype",), False, True)]
        for ids, ijg, freetype in cases:
            with self.subTest(bundled=ids):
                text = tp.render_notices(small_model(ids))
                self.assertIn("uses Qt 5.15.8", text.split("\n\n")[1])
                self.assertIn("storefront-17.5.1-windows-x64-sources.tar", text)
                self.assertIn("qtbase-bounded-http-header.diff", text)
                self.assertEqual("based in part on the work of the Independent JPEG Group" in text, ijg)
                self.assertEqual("The FreeType Project (www.freetype.org)" in text, freetype)
                for part in ids:
                    self.assertIn(f"\nQt attribution: {part}\n", text)


class SbomAndZipTest(unittest.TestCase):
    """The SBOM of a folder, and the check of a zip against it, each way it can go wrong."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.files = {"storefront.exe": b"exe", "Qt5Core.dll": b"qt", "libssl-3-x64.dll": b"ssl"}
        self.model = small_model(("zlib", "doubleconversion", "pcre2", "freetype", "harfbuzz-ng", "libjpeg",
                                  "libpng", "md4c"))
        self.files[tp.NOTICES] = tp.render_notices(self.model).encode("utf-8-sig")
        self.hashes = {name: hashlib.sha256(data).hexdigest() for name, data in self.files.items()}
        self.sbom = (json.dumps(tp.build_sbom(self.model, self.hashes, 1767500000), indent=2) + "\n").encode()

    def tearDown(self):
        self.dir.cleanup()

    def zip_of(self, files):
        path = os.path.join(self.dir.name, "test.zip")
        with zipfile.ZipFile(path, "w") as archive:
            for name, data in files.items():
                archive.writestr(f"storefront-17.5.1-windows-x64/{name}", data)
        return path

    def test_document(self):
        document = json.loads(self.sbom)
        self.assertEqual(document["specVersion"], "1.6")
        self.assertEqual(document["metadata"]["timestamp"], "2026-01-04T04:13:20Z")
        self.assertEqual(document["metadata"]["component"]["publisher"], "Morvane")
        self.assertEqual(tp.sbom_files(document), self.hashes)
        qt = document["components"][0]
        self.assertEqual(qt["pedigree"]["ancestors"][0]["purl"],
                         "pkg:deb/debian/qtbase-opensource-src@5.15.8%2Bdfsg-11%2Bdeb12u3?arch=source")
        self.assertEqual(len(qt["pedigree"]["patches"]), 1)
        # Built twice from the same files: the same bytes, serial number included.
        self.assertEqual(json.dumps(tp.build_sbom(self.model, self.hashes, 1767500000), indent=2) + "\n",
                         self.sbom.decode())
        changed = dict(self.hashes, **{"Qt5Core.dll": "0" * 64})
        self.assertNotEqual(tp.build_sbom(self.model, changed, 1767500000)["serialNumber"], document["serialNumber"])

    def test_zip_against_sbom(self):
        summary = real_summary()
        good = dict(self.files, **{tp.SBOM: self.sbom})
        notices = self.files[tp.NOTICES].decode("utf-8-sig")
        cases = [
            ("as made", good, []),
            ("a file changed after the SBOM", dict(good, **{"Qt5Core.dll": b"other"}), ["Qt5Core.dll: SHA-256"]),
            ("a file the SBOM does not list", dict(good, **{"extra.dll": b"x"}), ["extra.dll is in the zip but not in the SBOM"]),
            ("a listed file missing", {k: v for k, v in good.items() if k != "libssl-3-x64.dll"},
             ["libssl-3-x64.dll is in the SBOM but not in the zip"]),
            ("another SBOM inside", dict(good, **{tp.SBOM: self.sbom + b" "}), [f"{tp.SBOM} in the zip is not the SBOM beside it"]),
            ("no Apache text", dict(good, **{tp.NOTICES: notices.replace("Version 2.0, January 2004", "").encode()}),
             ["SHA-256", "lack the Apache-2.0 text"]),
            ("no section for md4c", dict(good, **{tp.NOTICES: notices.replace("Qt attribution: md4c", "").encode()}),
             ["SHA-256", "config.summary has Qt's own md4c, the notices no section for it"]),
        ]
        for name, files, expected in cases:
            with self.subTest(case=name):
                problems = tp.check_zip(self.zip_of(files), self.sbom, summary)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, fragment in zip(problems, expected):
                    self.assertIn(fragment, problem)


if __name__ == "__main__":
    unittest.main()
