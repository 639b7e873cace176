#!/usr/bin/env python3
"""What the Windows program ships and under which terms: the third-party notices, the SBOM and their checks.

  thirdparty.py notices ...   after `cmake --install`: names the component of every installed file
                              (a file of none fails, by name), writes THIRD-PARTY-NOTICES.txt into the
                              folder and the model of the components (JSON) for the SBOM
  thirdparty.py sbom ...      after signing: the CycloneDX SBOM (JSON) of the folder, with every file's SHA-256
  thirdparty.py check ...     the zip against its SBOM, its notices against config.summary (test-windows.sh)
  thirdparty.py versions ...  the Debian source versions built, loudly when Debian lists newer ones
  thirdparty.py sources-readme ...  the README of the sources archive

Only the standard library; the pure parts are functions that tests/packaging/ drives with small fixtures.
"""

import argparse
import datetime
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid
import zipfile

NOTICES = "THIRD-PARTY-NOTICES.txt"
SBOM = "sbom.cdx.json"
PRODUCT = "Morvane Plandrix"
PUBLISHER = "Morvane"
PACKAGE = "storefront"

# Bundled code that configure may leave out or take from the system: (feature line, "Using system"
# line, attribution ids). The feature line is None where the part is always built.
QT_OPTIONAL = [
    (None, "Using system zlib", ["zlib"]),
    ("DoubleConversion", "Using system DoubleConversion", ["doubleconversion"]),
    ("PCRE2", "Using system PCRE2", ["pcre2", "pcre2-sljit"]),
    ("FreeType", "Using system FreeType", ["freetype", "freetype-zlib", "freetype-bdf", "freetype-pcf"]),
    ("HarfBuzz", "Using system HarfBuzz", ["harfbuzz-ng", "harfbuzz"]),
    ("JPEG", "Using system libjpeg", ["libjpeg"]),
    ("PNG", "Using system libpng", ["libpng"]),
    ("MarkdownReader", "Using system libmd4c", ["md4c"]),
]
# Parts built only with a feature, and none of them bundled from elsewhere.
# An attribution is one of a feature's when its id starts with one of the feature's prefixes.
QT_FEATURE_ONLY = [
    ("Vulkan", ["vulkan-xml-", "VulkanMemoryAllocator"]),
    ("ANGLE", ["angle"]),
]
# Code of other platforms (each attribution's QtUsage says which); nothing of it is in a Windows build.
QT_OTHER_PLATFORMS = {
    "android-native-style", "android-gradle-wrapper", "forkfd", "pixman", "vera_font", "dejayvu",
    "xcb-xinput", "qeventdispatcher_cf", "cocoa-platform-plugin",
}
# Licences of the Debian packages whose DLLs ship, by binary package: their copyright files give the
# terms in words, not as SPDX ids.
DEBIAN_LICENCES = [
    (r"^gcc-mingw-w64-.*-runtime$", "GCC runtime libraries (libgcc, libstdc++)",
     "GPL-3.0-or-later WITH GCC-exception-3.1"),
    (r"^mingw-w64-.*-dev$", "MinGW-w64 winpthreads", "MIT AND BSD-3-Clause"),
]


class Unshippable(Exception):
    """Files that belong to no known component."""


# ---------------------------------------------------------------------------------------------------
# Reading what the build used


def parse_config_summary(text):
    """{label: value} of configure's summary ("  Using system zlib ...... no")."""
    values = {}
    for line in text.splitlines():
        match = re.match(r"^\s*(.+?)\s\.{2,}\s(.*)$", line)
        if match:
            values.setdefault(match.group(1).strip(), match.group(2).strip())
    return values


def read_attributions(source_dir):
    """Every qt_attribution.json entry below source_dir, each with "_dir", the folder it lies in."""
    entries = []
    for path in sorted(glob.glob(os.path.join(source_dir, "src", "**", "qt_attribution.json"), recursive=True)):
        if "/.pc/" in path:
            continue  # quilt's copies of files before Debian's patches
        with open(path, encoding="utf-8") as f:
            # Qt's files hold raw line breaks inside strings.
            data = json.loads(f.read(), strict=False)
        for entry in data if isinstance(data, list) else [data]:
            entry["_dir"] = os.path.dirname(path)
            entries.append(entry)
    return entries


def qt_modules_of(files):
    """The Qt modules of the shipped Qt DLLs ("Qt5Core.dll" -> "qtcore")."""
    modules = set()
    for name in files:
        match = re.match(r"^Qt5(\w+)\.dll$", os.path.basename(name), re.IGNORECASE)
        if match:
            modules.add("qt" + match.group(1).lower())
    return modules


def left_out_by_summary(feature, system, summary):
    """Why configure's summary keeps a part out (None: it is compiled in). A line the summary lacks
    keeps nothing out: a notice too many is harmless, one too few is not."""
    if feature is not None and summary.get(feature) == "no":
        return f"{feature}: no"
    if system is not None and summary.get(system) == "yes":
        return f"{system}: yes"
    return None


def select_attributions(entries, summary, modules):
    """(included, left out as [(id, reason)]) for a Windows build with that summary and those modules."""
    optional = {}
    for feature, system, ids in QT_OPTIONAL:
        for entry_id in ids:
            optional[entry_id] = left_out_by_summary(feature, system, summary)
    included, left_out = [], []
    for entry in entries:
        entry_id = entry.get("Id", "")
        for feature, prefixes in QT_FEATURE_ONLY:
            if any(entry_id.startswith(prefix) for prefix in prefixes):
                optional[entry_id] = left_out_by_summary(feature, None, summary)
        module = entry.get("QDocModule", "")
        if module not in modules:
            left_out.append((entry_id, f"module {module} is not shipped"))
        elif entry_id in QT_OTHER_PLATFORMS:
            left_out.append((entry_id, "another platform's code"))
        elif optional.get(entry_id):
            left_out.append((entry_id, optional[entry_id]))
        else:
            included.append(entry)
    return included, left_out


def bundled_ids_of(summary):
    """The attribution ids (the first of each part) config.summary says are compiled in from Qt's own copies."""
    return [ids[0] for feature, system, ids in QT_OPTIONAL if not left_out_by_summary(feature, system, summary)]


def licence_files_of(entry):
    files = entry.get("LicenseFiles") or ([entry["LicenseFile"]] if entry.get("LicenseFile") else [])
    return [os.path.normpath(os.path.join(entry["_dir"], name)) for name in files]


def spdx_of(entry):
    """The SPDX expression of an attribution entry, or None when it names none."""
    value = (entry.get("LicenseId") or "").strip()
    if not value or value.upper() == "NONE":
        return None
    return re.sub(r"\s+(and|or|with)\s+", lambda m: f" {m.group(1).upper()} ", value)


def cyclonedx_licence(expression, name=None):
    """A CycloneDX licence choice: an SPDX id, an SPDX expression, or a name for anything else."""
    if expression and re.fullmatch(r"[A-Za-z0-9.+-]+", expression):
        return [{"license": {"id": expression}}]
    if expression and re.fullmatch(r"[A-Za-z0-9.+() -]+", expression) and re.search(r" (AND|OR|WITH) ", expression):
        return [{"expression": expression}]
    return [{"license": {"name": expression or name or "unknown"}}]


def common_licences_in(text):
    """Names of /usr/share/common-licenses/ texts a Debian copyright file points to."""
    found = []
    for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
        if name not in found:
            found.append(name)
    return found


def debian_copyright_field(text, field="Copyright", files="*"):
    """The field of the "Files: FILES" paragraph of a machine-readable copyright file."""
    for paragraph in re.split(r"\n\s*\n", text):
        if re.search(rf"^Files:\s*{re.escape(files)}\s*$", paragraph, re.MULTILINE):
            match = re.search(rf"^{field}:(.*(?:\n[ \t].*)*)", paragraph, re.MULTILINE)
            if match:
                return "\n".join(line.strip() for line in match.group(1).splitlines() if line.strip())
    return ""


def parse_picture_licences(text):
    """The third-party parts of the picture bundle's LICENSES.md: each "## " section with an
    "SPDX-License-Identifier:" line, its "Component:" and "Version:" lines and its fenced text."""
    parts = []
    for section in re.split(r"^## ", text, flags=re.MULTILINE)[1:]:
        fields = dict(re.findall(r"^- (Component|Version|SPDX-License-Identifier|Copyright|Package-URL): (.+)$",
                                 section, re.MULTILINE))
        if "SPDX-License-Identifier" not in fields:
            continue
        fenced = re.search(r"^```\n(.*?)^```", section, re.MULTILINE | re.DOTALL)
        parts.append({
            "name": fields.get("Component", section.splitlines()[0].strip()),
            "version": fields.get("Version", ""),
            "spdx": fields["SPDX-License-Identifier"],
            "copyright": fields.get("Copyright", ""),
            "purl": fields.get("Package-URL", ""),
            "text": fenced.group(1) if fenced else "",
            "about": re.sub(r"```.*?```", "", section.split("\n", 1)[1], flags=re.DOTALL).strip(),
        })
    return parts


def classify(stage_files, origins, locations, debian_owner):
    """{component key: [files]} for the installed files. locations: [(key, folder)] of the known
    components; debian_owner(path) -> a Debian binary package or None. Raises Unshippable naming
    every file that belongs to no known component."""
    owned, unknown = {}, []
    for name in sorted(stage_files):
        source = origins.get(name)
        if source is None:
            unknown.append(f"{name}: installed by no install rule")
            continue
        real = os.path.realpath(source)
        key = next((key for key, folder in locations
                    if real.startswith(os.path.realpath(folder).rstrip("/") + "/")), None)
        if key is None:
            package = debian_owner(real)
            if package and any(re.match(pattern, package) for pattern, _, _ in DEBIAN_LICENCES):
                key = "deb:" + package
            elif package:
                unknown.append(f"{name}: from {real}, Debian package {package}, whose licence is not known here")
                continue
            else:
                unknown.append(f"{name}: from {real}, which is no part of Qt, OpenSSL, the program or a Debian package")
                continue
        owned.setdefault(key, []).append(name)
    if unknown:
        raise Unshippable("\n".join(unknown))
    return owned


def newest_listed(versions, same):
    """The newest of the Debian versions that same() accepts, or None."""
    chosen = [v for v in versions if same(v)]
    if not chosen:
        return None
    return max(chosen, key=debian_version_key)


def debian_version_key(version):
    """A sort key for Debian versions good enough for one source package's list (epoch, then
    digit runs as numbers, "~" before anything)."""
    parts = []
    for token in re.findall(r"\d+|~|[A-Za-z]+|[^\dA-Za-z~]", version):
        if token.isdigit():
            parts.append((2, int(token), ""))
        elif token == "~":
            parts.append((0, 0, ""))
        else:
            parts.append((1, 0, token))
    return parts + [(1, 0, "")]


# ---------------------------------------------------------------------------------------------------
# The notices


def wrap_heading(title, rule="="):
    return f"{rule * 78}\n{title}\n{rule * 78}\n"


def render_notices(model):
    product, qt, texts = model["product"], model.get("qt"), model["licence_texts"]
    out = [f"Third-party notices of {product['name']} {product['version']} for Windows (x64)\n",
           f"{'=' * 78}\n\n"]
    opening = []
    if qt:
        opening.append(
            f"{product['name']} uses Qt {qt['version']} (Qt Core, Qt GUI, Qt Widgets, Qt Network and plugins), "
            "under the GNU Lesser General Public License version 3 (LGPL-3.0); its text and that of the "
            "GNU General Public License version 3 that it adds to are at the end of this file. Qt's DLLs "
            "are separate files beside storefront.exe and may be replaced by a build of your own. The exact "
            f"source of the Qt that ships, and of OpenSSL, is the archive {model['sources_archive']} that the "
            "seller gives with this program (ask the seller for it if you did not get it): Debian's source "
            f"packages ({qt['debian_source']} {qt['debian_version']}"
            + (f", and the project's own patches {', '.join(qt['patches'])}" if qt["patches"] else "")
            + "), the build scripts and their options; its README.txt says how to rebuild.")
    ids = {part["id"] for part in (qt or {}).get("bundled", [])}
    if "libjpeg" in ids:
        opening.append("This software is based in part on the work of the Independent JPEG Group.")
    if "freetype" in ids:
        opening.append(f"Portions of this software are copyright (c) {model['freetype_year']} The FreeType "
                       "Project (www.freetype.org). All rights reserved.")
    for paragraph in opening:
        out.append(paragraph + "\n\n")
    out.append("Each component that ships follows, with its version, the files it is in, its copyright "
               "and its licence.\n\n")

    for component in model["components"]:
        out.append(wrap_heading(f"{component['name']} {component['version']}".rstrip()))
        out.append(f"Licence: {component['spdx']}\n")
        if component.get("files"):
            out.append(f"Files: {', '.join(component['files'])}\n")
        if component.get("inside"):
            out.append(f"Inside: {component['inside']}\n")
        if component.get("source"):
            out.append(f"Built from: {component['source']}\n")
        out.append("\n")
        if component.get("copyright"):
            out.append(component["copyright"].strip() + "\n\n")
        if component.get("about"):
            out.append(component["about"].strip() + "\n\n")
        for text in component.get("texts", []):
            out.append(text.rstrip() + "\n\n")
        if component.get("see"):
            out.append("Licence texts: " + ", ".join(component["see"]) + ", at the end of this file.\n\n")
        for part in component.get("bundled", []):
            out.append(wrap_heading(f"{part['name']} {part['version']}".rstrip(), "-"))
            out.append(f"Qt attribution: {part['id']}\n")
            out.append(f"Licence: {part['spdx'] or part['licence_name']}\n")
            out.append(f"Inside: {component['name']} ({part['usage']})\n\n")
            if part.get("copyright"):
                out.append(part["copyright"].strip() + "\n\n")
            for text in part.get("texts", []):
                out.append(text.rstrip() + "\n\n")
    for name in texts:
        out.append(wrap_heading(f"Licence text: {name}"))
        out.append(texts[name].rstrip() + "\n\n")
    return "".join(out)


# ---------------------------------------------------------------------------------------------------
# The SBOM


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def purl_deb_source(package, version):
    quoted = version.replace("%", "%25").replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{package}@{quoted}?arch=source"


def file_components(files, hashes):
    return [{"type": "file", "bom-ref": f"file:{name}", "name": name,
             "hashes": [{"alg": "SHA-256", "content": hashes[name]}]} for name in files]


def build_sbom(model, hashes, epoch):
    """The CycloneDX 1.6 document of the model's components, with hashes {file: sha256}."""
    product = model["product"]
    app_ref = f"{PACKAGE}@{product['version']}"
    components, top_refs = [], []
    for component in model["components"]:
        entry = {
            "type": component.get("type", "library"),
            "bom-ref": component["key"],
            "name": component["name"],
            "version": component["version"],
            "licenses": cyclonedx_licence(component["spdx"]),
        }
        if component.get("copyright"):
            entry["copyright"] = component["copyright"].strip()
        if component.get("purl"):
            entry["purl"] = component["purl"]
        if component.get("debian_source"):
            ancestor = {"type": "library", "bom-ref": component["key"] + ":debian-source",
                        "name": component["debian_source"], "version": component["debian_version"],
                        "purl": purl_deb_source(component["debian_source"], component["debian_version"])}
            pedigree = {"ancestors": [ancestor],
                        "notes": f"Built from Debian's source package {component['debian_source']} "
                                 f"{component['debian_version']} with Debian's patches"
                                 + (f" and the project's own patches {', '.join(component['patches'])}"
                                    if component.get("patches") else "") + "."}
            if component.get("patch_texts"):
                pedigree["patches"] = [{"type": "unofficial", "diff": {"text": {"contentType": "text/x-diff",
                                                                                "content": text}}}
                                       for text in component["patch_texts"]]
            entry["pedigree"] = pedigree
            entry["externalReferences"] = [{"type": "source-distribution", "url": model["sources_archive"],
                                            "comment": "the archive beside the zip, with Debian's source packages"}]
        properties = [{"name": f"storefront:{name}", "value": value}
                      for name, value in sorted(component.get("properties", {}).items())]
        if properties:
            entry["properties"] = properties
        nested = []
        for part in component.get("bundled", []):
            nested.append({"type": "library", "bom-ref": f"{component['key']}:{part['id']}", "name": part["name"],
                           "version": part["version"] or "unknown",
                           "licenses": cyclonedx_licence(part["spdx"], part["licence_name"]),
                           **({"copyright": part["copyright"].strip()} if part.get("copyright") else {})})
        nested.extend(file_components(component.get("files", []), hashes))
        if nested:
            entry["components"] = nested
        components.append(entry)
        top_refs.append(component["key"])
    own_files = sorted(set(hashes) - {name for c in model["components"] for name in c.get("files", [])})
    components.extend(file_components(own_files, hashes))
    top_refs.extend(f"file:{name}" for name in own_files)
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "bom-ref": app_ref, "name": product["name"],
                          "version": product["version"], "publisher": PUBLISHER,
                          "supplier": {"name": PUBLISHER}},
            "supplier": {"name": PUBLISHER},
        },
        "components": components,
        "dependencies": [{"ref": app_ref, "dependsOn": top_refs}] + [{"ref": ref} for ref in top_refs],
    }
    # The same files give the same serial number, so that two builds compare byte for byte.
    content = json.dumps(document, sort_keys=True).encode()
    document["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, hashlib.sha256(content).hexdigest()))
    return document


def sbom_files(document):
    """{file name: sha256} of every file component, at any depth."""
    found = {}

    def walk(components):
        for component in components:
            if component.get("type") == "file":
                digests = {h["alg"]: h["content"] for h in component.get("hashes", [])}
                found[component["name"]] = digests.get("SHA-256")
            walk(component.get("components", []))
    walk(document.get("components", []))
    return found


def check_zip(zip_path, sbom_bytes, summary):
    """Problems of a zip against its SBOM and of its notices against config.summary (empty: none)."""
    problems = []
    with zipfile.ZipFile(zip_path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        roots = {n.split("/", 1)[0] for n in names}
        if len(roots) != 1:
            return [f"the zip has {len(roots)} top folders, not one"]
        root = roots.pop() + "/"
        contents = {n[len(root):]: archive.read(n) for n in names}
    if contents.get(SBOM) != sbom_bytes:
        problems.append(f"{SBOM} in the zip is not the SBOM beside it")
    listed = sbom_files(json.loads(sbom_bytes))
    for name, data in sorted(contents.items()):
        if name == SBOM:
            continue
        if name not in listed:
            problems.append(f"{name} is in the zip but not in the SBOM")
        elif listed[name] != hashlib.sha256(data).hexdigest():
            problems.append(f"{name}: SHA-256 {hashlib.sha256(data).hexdigest()} in the zip, {listed[name]} in the SBOM")
    for name in sorted(set(listed) - set(contents)):
        problems.append(f"{name} is in the SBOM but not in the zip")
    notices = contents.get(NOTICES, b"").decode("utf-8-sig")
    if not notices:
        return problems + [f"no {NOTICES} in the zip"]
    for licence, marks in {"LGPL-3.0": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 3, 29 June 2007"],
                           "GPL-3.0": ["GNU GENERAL PUBLIC LICENSE", "Version 3, 29 June 2007",
                                       "TERMS AND CONDITIONS"],
                           "Apache-2.0": ["Apache License", "Version 2.0, January 2004",
                                          "END OF TERMS AND CONDITIONS"]}.items():
        if not all(mark in notices for mark in marks):
            problems.append(f"the notices lack the {licence} text")
    for entry_id in bundled_ids_of(summary):
        if f"\nQt attribution: {entry_id}\r\n" not in notices and f"\nQt attribution: {entry_id}\n" not in notices:
            problems.append(f"config.summary has Qt's own {entry_id}, the notices no section for it")
    return problems


# ---------------------------------------------------------------------------------------------------
# Glue: the build's files, dpkg, apt


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def debian_owner(path):
    result = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return result.stdout.split(":", 1)[0].strip()


def debian_package_info(package):
    version, source, source_version = run(
        "dpkg-query", "-W", "-f=${Version}\t${source:Package}\t${source:Version}", package).split("\t")
    return version, source, source_version


def listed_versions(source_package):
    result = subprocess.run(["apt-cache", "showsrc", source_package], capture_output=True, text=True)
    return sorted(set(re.findall(r"^Version: (.+)$", result.stdout, re.MULTILINE)))


def unpack_source(source_dir, work, name):
    """Debian's source package in source_dir (.dsc and tarballs), unpacked with its patches once, then
    the project's own in source_dir/patches, as the build applied them."""
    dscs = sorted(glob.glob(os.path.join(source_dir, f"{name}_*.dsc")))
    if len(dscs) != 1:
        raise SystemExit(f"thirdparty: expected one {name}_*.dsc in {source_dir}, found {len(dscs)}")
    target = os.path.join(work, os.path.basename(dscs[0])[:-4])
    if not os.path.exists(os.path.join(target, ".unpacked")):
        subprocess.run(["rm", "-rf", target], check=True)
        os.makedirs(work, exist_ok=True)
        subprocess.run(["dpkg-source", "--no-check", "-x", dscs[0], target], check=True,
                       stdout=subprocess.DEVNULL)
        for patch in sorted(glob.glob(os.path.join(source_dir, "patches", "*"))):
            with open(patch, "rb") as f:
                subprocess.run(["patch", "-d", target, "-p1", "--forward", "--quiet"], stdin=f, check=True)
        open(os.path.join(target, ".unpacked"), "w").close()
    return target


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def read_first_line(path):
    return read_text(path).strip()


def stage_listing(stage):
    files = []
    for folder, _, names in os.walk(stage):
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), stage).replace(os.sep, "/"))
    return sorted(f for f in files if f not in (NOTICES, SBOM))


def version_properties(used, newest):
    properties = {"debian-source-version-used": used}
    if newest:
        properties["debian-source-newest-listed"] = newest
    if newest and debian_version_key(newest) > debian_version_key(used):
        properties["older-source-used"] = "true"
    return properties


def build_model(args):
    origins = {}
    for line in read_text(args.origins).splitlines():
        if line.strip():
            name, source = line.split("\t", 1)
            origins[name] = source
    stage_files = stage_listing(args.stage)
    owned = classify(stage_files, origins, [("program", args.build_dir), ("qt", args.qt_prefix),
                                            ("openssl", args.openssl_prefix)], debian_owner)
    licence_texts = {}
    model = {"product": {"name": PRODUCT, "version": args.version},
             "sources_archive": f"{PACKAGE}-{args.version}-windows-x64-sources.tar",
             "components": [], "licence_texts": licence_texts, "freetype_year": "2020"}

    def add_common_licences(text):
        """The titles of the licence texts a copyright file points to, each text kept once (Debian's
        GPL is GPL-3, its Apache-2.0 OpenSSL's LICENSE.txt)."""
        names = []
        for name in common_licences_in(text):
            path = os.path.join("/usr/share/common-licenses", name)
            if not os.path.isfile(path):
                continue
            content = read_text(path)
            title = next((t for t, known in licence_texts.items() if known.strip() == content.strip()),
                         f"{name} (Debian's /usr/share/common-licenses/{name})")
            licence_texts.setdefault(title, content)
            if title not in names:
                names.append(title)
        return names

    # Qt: its Debian source as built, configure's summary, the attributions of what was compiled in.
    qt_source_dir = os.path.join(args.qt_prefix, "source")
    for needed in [os.path.join(args.qt_prefix, "config.summary"), os.path.join(args.qt_prefix, ".debian-version"),
                   qt_source_dir]:
        if not os.path.exists(needed):
            raise SystemExit(f"thirdparty: {needed} is missing: the notices are made from the Qt build's "
                             "config.summary and Debian source package (scripts/build-qt-windows.sh keeps them)")
    qt_tree = unpack_source(qt_source_dir, args.work, "qtbase-opensource-src")
    summary = parse_config_summary(read_text(os.path.join(args.qt_prefix, "config.summary")))
    qt_debian = read_first_line(os.path.join(args.qt_prefix, ".debian-version"))
    qt_upstream = re.sub(r"[+~].*$", "", qt_debian.split(":")[-1].split("-")[0])
    modules = qt_modules_of(owned.get("qt", []))
    included, left_out = select_attributions(read_attributions(qt_tree), summary, modules)
    bundled = []
    for entry in included:
        texts = [read_text(path) for path in licence_files_of(entry) if os.path.isfile(path)]
        bundled.append({"id": entry.get("Id", ""), "name": entry.get("Name", entry.get("Id", "")),
                        "version": entry.get("Version", "") or "", "spdx": spdx_of(entry),
                        "licence_name": entry.get("License", "") or "see the text", "usage": entry.get("QtUsage", ""),
                        "copyright": entry.get("Copyright", ""), "texts": texts})
        if entry.get("Id") == "freetype":
            years = re.findall(r"\b(\d{4})\b", entry.get("Copyright", ""))
            model["freetype_year"] = years[-1] if years else model["freetype_year"]
    patches = sorted(glob.glob(os.path.join(qt_source_dir, "patches", "*")))
    qt_copyright = debian_copyright_field(read_text(os.path.join(qt_tree, "debian", "copyright")))
    licence_texts["LGPL-3.0 (Qt's LICENSE.LGPL3)"] = read_text(os.path.join(qt_tree, "LICENSE.LGPL3"))
    licence_texts["GPL-3.0 (Qt's LICENSE.GPL3)"] = read_text(os.path.join(qt_tree, "LICENSE.GPL3"))
    qt_newest = newest_listed(listed_versions("qtbase-opensource-src"), lambda v: v.startswith(qt_upstream))
    qt = {"key": "qt", "name": "Qt", "version": qt_upstream, "spdx": "LGPL-3.0-only",
          "files": owned.get("qt", []), "debian_source": "qtbase-opensource-src", "debian_version": qt_debian,
          "source": f"Debian's source package qtbase-opensource-src {qt_debian} with Debian's patches"
                    + (f" and the project's own {', '.join(os.path.basename(p) for p in patches)}" if patches else ""),
          "patches": [os.path.basename(p) for p in patches], "patch_texts": [read_text(p) for p in patches],
          "copyright": "Copyright: " + qt_copyright if qt_copyright else "",
          "see": ["LGPL-3.0 (Qt's LICENSE.LGPL3)", "GPL-3.0 (Qt's LICENSE.GPL3)"],
          "bundled": bundled, "left_out": left_out,
          "properties": version_properties(qt_debian, qt_newest)}
    model["qt"] = qt
    model["components"].append(qt)

    # OpenSSL: its Debian source as built (copyright file and LICENSE.txt).
    openssl_debian = read_first_line(os.path.join(args.openssl_prefix, ".debian-version"))
    openssl_tree = unpack_source(os.path.join(args.openssl_prefix, "source"), args.work, "openssl")
    openssl_copyright = read_text(os.path.join(openssl_tree, "debian", "copyright"))
    licence_texts["Apache-2.0 (OpenSSL's LICENSE.txt)"] = read_text(os.path.join(openssl_tree, "LICENSE.txt"))
    series = ".".join(openssl_debian.split(".")[:2]) + "."
    openssl_newest = newest_listed(listed_versions("openssl"), lambda v: v.startswith(series))
    model["components"].append({
        "key": "openssl", "name": "OpenSSL", "version": openssl_debian.split("-")[0], "spdx": "Apache-2.0",
        "files": owned.get("openssl", []), "debian_source": "openssl", "debian_version": openssl_debian,
        "source": f"Debian's source package openssl {openssl_debian} with Debian's patches",
        "texts": ["Debian's copyright file of the package:\n\n" + openssl_copyright],
        "see": ["Apache-2.0 (OpenSSL's LICENSE.txt)"] + add_common_licences(openssl_copyright),
        "properties": version_properties(openssl_debian, openssl_newest)})

    # Debian packages of the compiler's runtime.
    for key in sorted(k for k in owned if k.startswith("deb:")):
        package = key[4:]
        _, name, spdx = next(item for item in DEBIAN_LICENCES if re.match(item[0], package))
        version, source, source_version = debian_package_info(package)
        copyright_text = read_text(f"/usr/share/doc/{package}/copyright")
        model["components"].append({
            "key": key, "name": name, "version": version, "spdx": spdx, "files": owned[key],
            "debian_source": source, "debian_version": source_version,
            "source": f"Debian's package {package} {version} (source package {source} {source_version})",
            "texts": [f"Debian's copyright file of {package}:\n\n" + copyright_text],
            "see": add_common_licences(copyright_text),
            "properties": {"debian-package": f"{package} {version}"}})

    # The picture bundle inside storefront.exe.
    for index, part in enumerate(parse_picture_licences(read_text(args.pictures))):
        model["components"].append({
            "key": f"pictures:{index}", "type": "data", "name": part["name"], "version": part["version"],
            "spdx": part["spdx"], "inside": "storefront.exe (its picture bundle)", "copyright": part["copyright"],
            "purl": part["purl"],
            "about": part["about"], "texts": [part["text"]] if part["text"] else []})
    model["program_files"] = owned.get("program", [])
    return model


def command_notices(args):
    try:
        model = build_model(args)
    except Unshippable as error:
        print("thirdparty: these files belong to no known component, so they may not ship:", file=sys.stderr)
        for line in str(error).splitlines():
            print(f"  {line}", file=sys.stderr)
        return 1
    text = render_notices(model)
    with open(os.path.join(args.stage, NOTICES), "w", encoding="utf-8-sig", newline="\r\n") as f:
        f.write(text)
    with open(args.model, "w", encoding="utf-8") as f:
        json.dump(model, f, indent=1, sort_keys=True)
    qt = model["qt"]
    print(f"-- {NOTICES}: {len(model['components'])} components, {len(qt['bundled'])} parts compiled into Qt "
          f"({len(qt['left_out'])} of its attributions left out: other platforms, modules not shipped, parts not built)")
    return 0


def command_sbom(args):
    with open(args.model, encoding="utf-8") as f:
        model = json.load(f)
    known = {name for c in model["components"] for name in c.get("files", [])} | set(model["program_files"]) | {NOTICES}
    files = stage_listing(args.stage) + [NOTICES]
    strangers = sorted(set(files) - known)
    if strangers:
        print("thirdparty: files added after the install, of no known component: " + ", ".join(strangers),
              file=sys.stderr)
        return 1
    hashes = {name: sha256_of(os.path.join(args.stage, name)) for name in files}
    document = build_sbom(model, hashes, args.epoch)
    data = (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode("utf-8")
    for path in [os.path.join(args.stage, SBOM), args.out]:
        with open(path, "wb") as f:
            f.write(data)
    return 0


def command_check(args):
    with open(args.sbom, "rb") as f:
        sbom_bytes = f.read()
    problems = check_zip(args.zip, sbom_bytes, parse_config_summary(read_text(args.config_summary)))
    for problem in problems:
        print(f"FAILED: {problem}", file=sys.stderr)
    if problems:
        return 1
    count = len(sbom_files(json.loads(sbom_bytes)))
    print(f"   ok: every file of {os.path.basename(args.zip)} but {SBOM} is in the SBOM with its SHA-256 "
          f"({count} files); the notices hold the LGPL-3.0, GPL-3.0 and Apache-2.0 texts and a section for each "
          f"of Qt's own {', '.join(bundled_ids_of(parse_config_summary(read_text(args.config_summary))))}")
    return 0


def version_lines(model):
    """The lines that say which Debian sources were built; an older one than Debian lists, loudly."""
    lines = []
    for component in model["components"]:
        properties = component.get("properties", {})
        used = properties.get("debian-source-version-used")
        if not used:
            continue
        newest = properties.get("debian-source-newest-listed")
        if properties.get("older-source-used") == "true":
            lines.append(f"!!! OLDER SOURCE USED: {component['name']} is built from Debian's {component['debian_source']} "
                         f"{used}, but Debian lists {newest} (its source could not be fetched when this was "
                         "built, or it came later); the SBOM records " + used)
        else:
            lines.append(f"Sources used: {component['name']} from Debian's {component['debian_source']} {used}"
                         + (" (the newest Debian lists)" if newest else " (Debian's lists name none to compare)"))
    return lines


def sources_readme(model, qt_script, openssl_script):
    """How to rebuild what ships from the sources archive."""
    qt = model["qt"]
    openssl = next(c for c in model["components"] if c["key"] == "openssl")

    def options_of(script):
        match = re.search(r"^configure_options=\((.*?)^\)", read_text(script), re.MULTILINE | re.DOTALL)
        return "\n".join("    " + line.strip() for line in match.group(1).splitlines()
                         if line.strip() and not line.strip().startswith("#")) if match else "    (see the script)"
    patches = "".join(f"    patch -p1 < ../qtbase/patches/{name}\n" for name in qt["patches"])
    return f"""The sources of {model['product']['name']} {model['product']['version']} for Windows: what ships under the LGPL-3.0
(Qt) and OpenSSL, as the build used them.

qtbase/   Debian's source package qtbase-opensource-src {qt['debian_version']} (.dsc, orig and debian tarballs),
          patches/ (the project's own, applied after Debian's) and config.summary (configure's report)
openssl/  Debian's source package openssl {openssl['debian_version']}
scripts/  the scripts that built them: build-qt-windows.sh, build-openssl-windows.sh, build-windows.sh and
          debian-source-entries.sh, which the first two take Debian's source entries from

To rebuild on Debian 12 with the MinGW-w64 cross compilers (packages g++-mingw-w64-x86-64-posix,
binutils-mingw-w64-x86-64, dpkg-dev, perl, python3, make):

  OpenSSL:
    dpkg-source -x openssl/openssl_{openssl['debian_version']}.dsc openssl-src
    cd openssl-src && ./Configure with these options, then make build_libs install_dev:
{options_of(openssl_script)}

  Qt:
    dpkg-source -x qtbase/qtbase-opensource-src_{qt['debian_version']}.dsc qtbase-src
    cd qtbase-src
{patches}    configure with these options, and with -I and -L naming the OpenSSL build above
    (OPENSSL_LIBS="-lssl -lcrypto"), then make and make install:
{options_of(qt_script)}

scripts/build-openssl-windows.sh and scripts/build-qt-windows.sh do exactly this. The Qt DLLs so built
may replace those beside storefront.exe.
"""


def command_versions(args):
    with open(args.model, encoding="utf-8") as f:
        model = json.load(f)
    for line in version_lines(model):
        print(line)
    return 0


def command_sources_readme(args):
    with open(args.model, encoding="utf-8") as f:
        model = json.load(f)
    sys.stdout.write(sources_readme(model, args.qt_script, args.openssl_script))
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    notices = sub.add_parser("notices")
    for option in ["stage", "origins", "build-dir", "qt-prefix", "openssl-prefix", "pictures", "version",
                   "work", "model"]:
        notices.add_argument(f"--{option}", required=True)
    sbom = sub.add_parser("sbom")
    for option in ["model", "stage", "epoch", "out"]:
        sbom.add_argument(f"--{option}", required=True)
    check = sub.add_parser("check")
    for option in ["zip", "sbom", "config-summary"]:
        check.add_argument(f"--{option}", required=True)
    versions = sub.add_parser("versions")
    versions.add_argument("--model", required=True)
    readme = sub.add_parser("sources-readme")
    for option in ["model", "qt-script", "openssl-script"]:
        readme.add_argument(f"--{option}", required=True)
    args = parser.parse_args(argv)
    return {"notices": command_notices, "sbom": command_sbom, "check": command_check, "versions": command_versions,
            "sources-readme": command_sources_readme}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
