#!/usr/bin/python3
"""Lays out a throwaway Prosody server in one folder: its configuration
(loopback only, one port, no server-to-server), a self-signed certificate for
the domain, accounts and their rosters. Used by the XMPP tests and by
`scripts/run.sh --xmpp`.

  prosody_setup.py DIR PORT [--domain localhost]
      [--user NAME:PASSWORD]...
      [--contact OWNER:CONTACT:SHOWN NAME:GROUP[,GROUP]]...

A contact is written into both rosters with a mutual subscription, so each
side sees the other's presence from the start. SHOWN NAME may be empty.
"""
import argparse
import os
import subprocess
import sys


def lua_string(text):
    # Prosody reads these files as Lua; every value is a quoted string.
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= byte < 127:
            out.append(ch)
        else:
            out.append("\\%03d" % byte)
    out.append('"')
    return "".join(out)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("port", type=int)
    parser.add_argument("--domain", default="localhost")
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--contact", action="append", default=[])
    args = parser.parse_args()

    root = os.path.abspath(args.dir)
    data = os.path.join(root, "data")
    os.makedirs(data, exist_ok=True)
    cert = os.path.join(root, args.domain + ".crt")
    key = os.path.join(root, args.domain + ".key")
    if not os.path.exists(cert):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
             "-keyout", key, "-out", cert, "-subj", "/CN=" + args.domain,
             "-addext", "subjectAltName=DNS:" + args.domain],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    write(os.path.join(root, "prosody.cfg.lua"), f"""-- made by prosody_setup.py
run_as_root = true
pidfile = {lua_string(os.path.join(root, "prosody.pid"))}
data_path = {lua_string(data)}
log = {{ {{ levels = {{ min = "info" }}, to = "file", filename = {lua_string(os.path.join(root, "prosody.log"))} }} }}
interfaces = {{ "127.0.0.1" }}
c2s_interfaces = {{ "127.0.0.1" }}
c2s_ports = {{ {args.port} }}
c2s_direct_tls_ports = {{}}
s2s_ports = {{}}
http_ports = {{}}
https_ports = {{}}
modules_enabled = {{ "roster"; "saslauth"; "tls"; "disco"; "pep"; "ping"; "posix"; }}
modules_disabled = {{ "s2s"; "offline"; }}
authentication = "internal_plain"
storage = "internal"
c2s_require_encryption = true
allow_registration = false
VirtualHost {lua_string(args.domain)}
  ssl = {{ certificate = {lua_string(cert)}; key = {lua_string(key)} }}
""")

    host_dir = os.path.join(data, args.domain.replace(".", "%2e"))
    for user in args.user:
        name, password = user.split(":", 1)
        write(os.path.join(host_dir, "accounts", name + ".dat"),
              "return {\n\t[\"password\"] = %s;\n};\n" % lua_string(password))

    rosters = {}
    for contact in args.contact:
        owner, other, shown, groups = contact.split(":", 3)
        for me, them, label in ((owner, other, shown), (other, owner, "")):
            entry = rosters.setdefault(me, {})
            old = entry.get(them)
            group_list = [g for g in groups.split(",") if g] if me == owner else (old[1] if old else [])
            entry[them] = (label if me == owner else (old[0] if old else ""), group_list)
    for me, entries in rosters.items():
        lines = ["return {", "\t[false] = { [\"version\"] = 1; [\"pending\"] = {}; };"]
        for them, (label, groups) in entries.items():
            jid = them + "@" + args.domain
            group_text = " ".join("[%s] = true;" % lua_string(g) for g in groups)
            name_text = ("[\"name\"] = %s; " % lua_string(label)) if label else ""
            lines.append("\t[%s] = { [\"subscription\"] = \"both\"; %s[\"groups\"] = { %s }; };"
                         % (lua_string(jid), name_text, group_text))
        lines.append("};")
        write(os.path.join(host_dir, "roster", me + ".dat"), "\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
