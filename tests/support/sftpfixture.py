"""SFTP server fixture for the tests: Debian's asyncssh serving one folder as
the whole remote file system to the login "root", the controller's own.

The password comes from the environment (SFTPFIXTURE_PASSWORD), never from
the command line. A new host key is made for each start. Prints
"sftpfixture ready" once it listens.

--late REQUEST=SECONDS (open, close, opendir, rename; repeatable) answers
every such request that many seconds late, as a server busy with it would:
the connection itself stays live meanwhile (a keep-alive is answered).
"""
import argparse
import asyncio
import os
import sys
import warnings

warnings.simplefilter("ignore")  # asyncssh's import warns about old ciphers

import asyncssh  # noqa: E402

USER = "root"
LATE_REQUESTS = ("open", "close", "opendir", "rename")


def late_request(text):
    request, _, seconds = text.partition("=")
    if request not in LATE_REQUESTS:
        raise argparse.ArgumentTypeError("no such request: " + request)
    return request, float(seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=22)
    parser.add_argument("--root", required=True, help="the folder served as '/'")
    parser.add_argument("--late", type=late_request, action="append", default=[], metavar="REQUEST=SECONDS")
    args = parser.parse_args()
    late = dict(args.late)
    password = os.environ.get("SFTPFIXTURE_PASSWORD", "")
    root = os.path.realpath(args.root)

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, given):
            return bool(password) and username == USER and given == password

    async def answer(request):
        await asyncio.sleep(late.get(request, 0))

    class Sftp(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=root)

        async def open(self, path, pflags, attrs):
            await answer("open")
            return super().open(path, pflags, attrs)

        async def close(self, file_obj):
            await answer("close")
            return super().close(file_obj)

        async def listdir(self, path):
            await answer("opendir")
            return super().listdir(path)

        async def rename(self, oldpath, newpath):
            await answer("rename")
            return super().rename(oldpath, newpath)

        async def posix_rename(self, oldpath, newpath):
            await answer("rename")
            return super().posix_rename(oldpath, newpath)

    async def serve():
        key = asyncssh.generate_private_key("ssh-ed25519")
        await asyncssh.create_server(Server, args.host, args.port, server_host_keys=[key],
                                     sftp_factory=Sftp, allow_scp=False)
        print("sftpfixture ready", flush=True)
        await asyncio.Event().wait()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
