#!/usr/bin/python3
"""Publishes a Tavimo installer and serves it over FTP on loopback.

One command signs the installer with an Ed25519 key file (made first when
--make-key is given), writes "Lastver.ini" with the version, ForceVer and the
installer's seal (size, SHA-256, sequence number and expiry date, all signed),
and serves the folder with pyftpdlib under one account.
Run it with /usr/bin/python3 (Debian's pyftpdlib); signing uses the openssl
command line tool.
"""
import argparse
import base64
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

DEFAULT_REMOTE = "Tavimo_1.0 beta.exe"
EXPIRY_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def seal_message(version, size, sha256, sequence, expires):
    # The updater verifies exactly this text.
    return "Tavimo installer\n%s\n%d\n%s\n%d\n%s\n" % (version, size, sha256.lower(), sequence, expires)


def expiry_text(text):
    # The one form the updater reads; anything else is refused here already.
    try:
        datetime.datetime.strptime(text, EXPIRY_FORMAT)
    except ValueError:
        raise argparse.ArgumentTypeError("expected YYYY-MM-DDTHH:MM:SSZ (UTC), got %r" % text)
    return text


def sequence_number(text):
    if not text.isdigit() or len(text) >= 19:
        raise argparse.ArgumentTypeError("expected a whole number of at most 18 digits, got %r" % text)
    return int(text)


def make_key(key_file):
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key_file], check=True)
    os.chmod(key_file, 0o600)


def public_key(key_file):
    der = subprocess.run(["openssl", "pkey", "-in", key_file, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode()


def sign(key_file, message):
    with tempfile.NamedTemporaryFile() as msg, tempfile.NamedTemporaryFile() as sig:
        msg.write(message.encode())
        msg.flush()
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key_file,
                        "-in", msg.name, "-out", sig.name], check=True)
        return base64.b64encode(open(sig.name, "rb").read()).decode()


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def publish(args):
    os.makedirs(args.dir, exist_ok=True)
    target = os.path.join(args.dir, args.remote_name.lstrip("/"))
    if os.path.abspath(args.installer) != os.path.abspath(target):
        shutil.copyfile(args.installer, target)
    size = os.path.getsize(target)
    sha = sha256_file(target)
    now = datetime.datetime.now(datetime.timezone.utc)
    # Seconds since 1970: each publication is above the one before it
    # without any state kept here.
    sequence = args.sequence if args.sequence is not None else int(now.timestamp())
    expires = args.expires or (now + datetime.timedelta(days=args.expires_in)).strftime(EXPIRY_FORMAT)
    lines = ["[Product]", "Productver=" + args.version,
             "[ForceUpdate]", "ForceVer=" + ("0" if args.force else "1"),
             "[Installer]", "Size=%d" % size, "SHA256=" + sha,
             "Sequence=%d" % sequence, "Expires=" + expires]
    if args.key:
        lines.append("Signature=" + sign(args.key, seal_message(args.version, size, sha, sequence, expires)))
    with open(os.path.join(args.dir, "Lastver.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("published %s (%d bytes) as version %s%s, sequence %d, expires %s" % (
        target, size, args.version, ", forced" if args.force else "", sequence, expires), flush=True)


def serve(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.dir), perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "Tavimo update server"
    if args.rate:
        class Dtp(ThrottledDTPHandler):
            write_limit = args.rate  # what the server sends
        Handler.dtp_handler = Dtp
    server = FTPServer((args.address, args.port), Handler)
    port = server.socket.getsockname()[1]
    print("serving %s on ftp://%s:%d as %s" % (args.dir, args.address, port, args.user), flush=True)
    server.serve_forever(handle_exit=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--installer", help="the built installer to publish")
    p.add_argument("--version", help="the version the installer brings (Productver)")
    p.add_argument("--force", action="store_true", help="publish a forced update (ForceVer=0)")
    p.add_argument("--key", help="Ed25519 private key file (PEM) that signs the installer")
    p.add_argument("--make-key", action="store_true", help="make a demo key pair in --key first")
    p.add_argument("--no-signature", action="store_true", help="publish without a signature (to try the refusal)")
    p.add_argument("--sequence", type=sequence_number,
                   help="sequence number of this publication (default: seconds since 1970); updaters refuse "
                        "one lower than they accepted, so an older version goes out with a higher number")
    p.add_argument("--expires", type=expiry_text, help="expiry date, YYYY-MM-DDTHH:MM:SSZ (UTC)")
    p.add_argument("--expires-in", type=int, default=30,
                   help="days until the version file expires, when --expires is not given (default 30)")
    p.add_argument("--dir", required=True, help="the folder served over FTP")
    p.add_argument("--remote-name", default=DEFAULT_REMOTE, help="installer name on the server")
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=2121, help="0: any free port")
    p.add_argument("--user", default="tavimo")
    p.add_argument("--password", default="tavimo")
    p.add_argument("--rate", type=int, default=0, help="limit downloads to this many bytes a second")
    p.add_argument("--publish-only", action="store_true", help="publish, do not serve")
    args = p.parse_args()

    if args.make_key:
        if not args.key:
            p.error("--make-key needs --key")
        make_key(args.key)
    if args.key:
        print("PublicKey=" + public_key(args.key), flush=True)
    if args.installer:
        if not args.version:
            p.error("--installer needs --version")
        if not args.key and not args.no_signature:
            p.error("--installer needs --key (or --no-signature)")
        if args.no_signature:
            args.key = None
        publish(args)
    if not args.publish_only:
        serve(args)


if __name__ == "__main__":
    sys.exit(main())
