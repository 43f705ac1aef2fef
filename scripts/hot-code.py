#!/usr/bin/env python3
"""Regenerates cmake/hot-code.ld, the linker script that places the code and read-only data a
typical command runs first in the binary.

Why: vqctl is one static binary of about 13 MB of code, and the kernel maps file pages in 64 KiB
blocks around each page a process touches. Start-up code scattered over the whole binary (static
initialisers and registrations of gRPC, protobuf and abseil) touches about half of those blocks, and
every touched block counts as resident memory and costs page-fault time. Placing the code that runs
together next to each other halves both.

How: every instruction that a few representative commands execute is recorded with valgrind's
callgrind against the development server; each address is looked up in a link map of the current
binary to find its input section (a whole object file for libraries built without function
sections), and those sections are listed, the ones most commands run first. Patterns that match nothing on another
machine's libraries are ignored by the linker, so a stale list only costs the benefit.

Usage: scripts/hot-code.py [build-dir]   (needs valgrind; run after a normal build)
"""
import bisect
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "cmake", "hot-code.ld")
WHOLE_OBJECT_SECTIONS = {".text", ".text.startup", ".text.unlikely", ".text.hot", ".text.exit"}


def relink_with_map(build, work):
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", "vqctl"], check=True,
                              capture_output=True, text=True).stdout.splitlines()
    link = commands[-1].removeprefix(": && ").removesuffix(" && :")
    binary = os.path.join(work, "vqctl")
    args = [a for a in shlex.split(link) if not a.startswith("-Wl,-T,")]
    args[args.index("-o") + 1] = binary
    subprocess.run(args + [f"-Wl,-Map={work}/vqctl.map"], cwd=build, check=True)
    return binary


def start_devserver(build, work):
    out = open(os.path.join(work, "devserver.out"), "w")
    server = subprocess.Popen([os.path.join(build, "vqctl-devserver"), "--listen", "127.0.0.1:0"],
                              stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(200):
        text = open(os.path.join(work, "devserver.out")).read()
        match = re.search(r"^listening on (\S+)", text, re.M)
        if match:
            return server, match.group(1)
        time.sleep(0.05)
    server.kill()
    sys.exit("the development server did not start")


def executed_addresses(binary, config, work):
    """For each instruction address any profiled command ran, the number of commands that ran it.

    Instruction addresses rather than function names: static functions of different files share
    names, and split-off cold parts have names of their own."""
    commands = [["--version"], ["config", "view"], ["types"], ["get", "jobs"],
                ["get", "jobs", "-o", "json"], ["job", "list"]]
    runs = {}
    for i, command in enumerate(commands):
        out = os.path.join(work, f"callgrind.{i}")
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes", "--dump-line=no",
                        "--compress-pos=no", f"--callgrind-out-file={out}", binary, "--vqconfig",
                        config] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        seen = set()
        for line in open(out):
            match = re.match(r"^(0x[0-9a-f]+)\s", line)
            if match:
                seen.add(int(match.group(1), 16))
        for address in seen:
            runs[address] = runs.get(address, 0) + 1
    return runs


def input_sections(map_file):
    """(address, size, section name, source) of every code input section in a GNU ld map."""
    sections = []
    pending = None
    for line in open(map_file):
        line = line.rstrip("\n")
        match = re.match(r"^ (\.text\S*)\s*$", line)
        if match:
            pending = match.group(1)
            continue
        match = re.match(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if match and (match.group(1) or pending):
            address, size = int(match.group(2), 16), int(match.group(3), 16)
            if address and size:
                sections.append((address, size, match.group(1) or pending, match.group(4)))
        pending = None
    return sorted(sections)


def object_pattern(source):
    member = re.match(r"^(?:.*/)?([^/()]+\.a)\((.+)\)$", source)
    if member:
        return f"*{member.group(1)}:{member.group(2)}"
    return "*" + os.path.basename(source)


def hot_sections(sections, hits):
    """The linker patterns of the executed code sections, and the objects they come from.

    A section ranks by the most commands any of its instructions ran in: code every command runs
    (start-up, the connection) comes first and one command's own code after it, so that a command
    maps little of the code only other commands need."""
    starts = [s[0] for s in sections]
    rank = {}
    for address, count in hits:
        k = bisect.bisect_right(starts, address) - 1
        if k >= 0 and address < sections[k][0] + sections[k][1]:
            rank[k] = max(rank.get(k, 0), count)
    code, objects = [], []
    for k in sorted(rank, key=lambda k: (-rank[k], k)):
        _, _, name, source = sections[k]
        if name in WHOLE_OBJECT_SECTIONS:
            pattern = object_pattern(source)
            code.append(f"    {pattern}({name})")
            if pattern not in objects:
                objects.append(pattern)
        else:
            code.append(f"    *({name})")  # one function of its own
            pattern = object_pattern(source)  # its file's read-only data goes with it
            if pattern not in objects:
                objects.append(pattern)
    return code, objects


def write_script(code, objects):
    rodata = [f"    {o}(.rodata .rodata.*)" for o in objects]
    relro = [f"    {o}(.data.rel.ro .data.rel.ro.*)" for o in objects]
    with open(OUTPUT, "w") as out:
        out.write("/* Generated by scripts/hot-code.py: code and read-only data that commands run "
                  "first, placed\n   together so that start-up touches few pages. */\n")
        for section, lines, before in ((".text.hot_code", code, ".text"),
                                       (".rodata.hot_data", rodata, ".rodata"),
                                       (".data.rel.ro.hot_data", relro, ".data.rel.ro")):
            out.write("SECTIONS\n{\n  %s :\n  {\n%s\n  }\n}\nINSERT BEFORE %s;\n" %
                      (section, "\n".join(lines), before))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    with tempfile.TemporaryDirectory() as work:
        binary = relink_with_map(build, work)
        server, address = start_devserver(build, work)
        try:
            config = os.path.join(work, "config.json")
            with open(config, "w") as f:
                f.write('{"clusters": [{"name": "dev", "server": "%s", "namespaces": '
                        '[{"name": "team-a"}]}], "contexts": [{"name": "dev", "cluster": "dev"}], '
                        '"currentContext": "dev"}' % address)
            hits = executed_addresses(binary, config, work).items()
        finally:
            server.kill()
        sections = input_sections(os.path.join(work, "vqctl.map"))
    code, objects = hot_sections(sections, hits)
    write_script(code, objects)
    print(f"{OUTPUT}: {len(code)} code sections from {len(objects)} objects")


if __name__ == "__main__":
    main()
