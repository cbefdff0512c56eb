#!/usr/bin/env python3
"""Checks the tables of a built MSI: check_msi_tables.py <package.msi> <version> <product name>.

What msiexec does with the package follows from these rows alone, and wixl drops or moves some
of what the .wxs says without a word, so the rows are read back from the package itself.
"""
import subprocess
import sys

DEFERRED_ELEVATED_EXE = 18 | 1024 | 2048  # file-key executable, in the script, not impersonated
HIDE_TARGET = 8192
ONLY_DETECT = 2
INCLUDE_MINIMUM = 256
COMPONENT_64BIT = 256

CUSTOM_ACTIONS = {
    "RemoveAgent": (DEFERRED_ELEVATED_EXE, "uninstall --from-package-manager --force"),
    "RemoveServiceForUpgrade": (
        DEFERRED_ELEVATED_EXE, "uninstall --preserve-state --from-package-manager --force"),
    "InstallOSQuery": (DEFERRED_ELEVATED_EXE, "prepare"),
    "RegisterWithEnrollToken": (
        DEFERRED_ELEVATED_EXE | HIDE_TARGET, 'register --enroll-token "[ENROLL_TOKEN]"'),
    "RegisterWithStoredToken": (
        DEFERRED_ELEVATED_EXE, r'register --env-file "[%ProgramData]\Kelvarin\collector.env"'),
}

SEQUENCE = {
    "RemoveAgent": (
        3400, 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND $CollectorExecutable=2'),
    "InstallExecute": (3450, ""),
    "RemoveServiceForUpgrade": (6410, 'WIX_UPGRADE_DETECTED AND NOT REMOVE~="ALL"'),
    "InstallOSQuery": (6415, 'ENROLL_TOKEN AND NOT REMOVE~="ALL"'),
    "RegisterWithEnrollToken": (6420, 'ENROLL_TOKEN AND NOT REMOVE~="ALL"'),
    "RegisterWithStoredToken": (6430, 'NOT ENROLL_TOKEN AND NOT REMOVE~="ALL"'),
    "InstallExecuteAgain": (6460, ""),
    "RemoveExistingProducts": (6500, ""),
}

# Each pair must run in this order: the removal while the executable is there, the registration
# once it is installed, the older product's removal after it, once the new product holds the
# executable's component (so that removal keeps the file and skips the agent's removal).
ORDER = [
    ("RemoveAgent", "InstallExecute"), ("InstallExecute", "RemoveFiles"),
    ("InstallFiles", "RemoveServiceForUpgrade"), ("ProcessComponents", "RemoveExistingProducts"),
    ("RemoveServiceForUpgrade", "InstallOSQuery"), ("InstallOSQuery", "RegisterWithEnrollToken"),
    ("RegisterWithStoredToken", "InstallExecuteAgain"),
    ("InstallExecuteAgain", "RemoveExistingProducts"),
    ("RemoveExistingProducts", "InstallFinalize"),
]


def export(package, table):
    text = subprocess.run(["msiinfo", "export", package, table], check=True,
                          capture_output=True, text=True).stdout
    # Three header lines: column names, column types, table name and keys.
    return [line.split("\t") for line in text.splitlines()[3:]]


def check(package, version, product):
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    files = export(package, "File")
    expect([(f[0], f[1], f[2].split("|")[-1]) for f in files]
           == [("CollectorExe", "CollectorExecutable", "KelvarinCollector.exe")],
           f"File: one KelvarinCollector.exe in CollectorExecutable, found {files}")
    components = {c[0]: c for c in export(package, "Component")}
    component = components.get("CollectorExecutable")
    expect(len(components) == 1 and component is not None and component[2] == "INSTALLFOLDER"
           and int(component[3]) & COMPONENT_64BIT and component[5] == "CollectorExe",
           f"Component: one 64-bit component in INSTALLFOLDER keyed by the executable, found "
           f"{list(components.values())}")
    directories = {d[0]: d for d in export(package, "Directory")}
    folder = directories.get("INSTALLFOLDER")
    expect(folder is not None and folder[1] == "ProgramFiles64Folder"
           and folder[2].split("|")[-1] == "Kelvarin",
           f"Directory: INSTALLFOLDER is [ProgramFiles64Folder]Kelvarin, found {folder}")
    suminfo = subprocess.run(["msiinfo", "suminfo", package], check=True, capture_output=True,
                             text=True).stdout
    expect("Template: x64;" in suminfo, f"summary: an x64 package, found {suminfo!r}")

    properties = dict((p[0], p[1]) for p in export(package, "Property"))
    for name, value in (("ProductVersion", version), ("ProductName", product), ("ALLUSERS", "1")):
        expect(properties.get(name) == value, f"Property {name}: {value!r}, found "
                                              f"{properties.get(name)!r}")
    for name in ("MsiHiddenProperties", "SecureCustomProperties"):
        expect("ENROLL_TOKEN" in properties.get(name, "").split(";"),
               f"Property {name} names ENROLL_TOKEN, found {properties.get(name)!r}")
    expect("ENROLL_TOKEN" not in properties, "the package carries no enrollment token")

    actions = {a[0]: (int(a[1]), a[2], a[3]) for a in export(package, "CustomAction")}
    expected_actions = {name: (kind, "CollectorExe", target)
                        for name, (kind, target) in CUSTOM_ACTIONS.items()}
    expect(actions == expected_actions,
           f"CustomAction: expected {expected_actions}, found {actions}")

    sequence = {s[0]: (int(s[2]), s[1]) for s in export(package, "InstallExecuteSequence")}
    for name, expected in SEQUENCE.items():
        expect(sequence.get(name) == expected,
               f"InstallExecuteSequence {name}: {expected}, found {sequence.get(name)}")
    for first, then in ORDER:
        if first in sequence and then in sequence:
            expect(sequence[first][0] < sequence[then][0], f"{first} runs before {then}")
        else:
            failures.append(f"InstallExecuteSequence lacks {first} or {then}")

    upgrades = {u[6]: (u[1], u[2], int(u[4])) for u in export(package, "Upgrade")}
    older = upgrades.get("WIX_UPGRADE_DETECTED")
    newer = upgrades.get("WIX_DOWNGRADE_DETECTED")
    expect(older is not None and older[0] == "" and older[1] == version
           and not older[2] & ONLY_DETECT,
           f"Upgrade: every older version is removed, found {older}")
    expect(newer is not None and newer[0] == version and newer[1] == ""
           and newer[2] & ONLY_DETECT and not newer[2] & INCLUDE_MINIMUM,
           f"Upgrade: a newer version is detected, found {newer}")
    return failures


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.splitlines()[0])
    failures = check(*sys.argv[1:])
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{sys.argv[1]}: tables as expected")


if __name__ == "__main__":
    main()
