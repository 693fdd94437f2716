"""FTP transfers of liblinkpump.so through ctypes, from a caller without an
event loop, against a real FTP server on the test's address: program files
under a channel's folder, the arguments refused, a system update as the
"ftp" account, a folder made, the progress, a wrong password; the password
never reaches the communication log."""

import glob
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_linkpump_exports import load_library, wait_for  # noqa: E402

PASSWORD = "Ftp-s3cret"
FIXTURE = os.path.join(os.environ["CNC_SOURCE_DIR"], "tests", "support", "ftpfixture.py")
ID = 3
# The communication log's line of a list stopped at a refused login.
LOGIN_STOP = 'NTeleFileOpreator "登录出现错误'.encode("utf-8")


class TestLinkpumpFtp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = os.environ["CNC_TEST_SCRATCH"]
        os.chdir(cls.scratch)
        cls.host = os.environ["CNC_TEST_HOST"]
        cls.root = os.path.join(cls.scratch, "server")
        cls.home = os.path.join(cls.root, "ftphome")
        cls.local = os.path.join(cls.scratch, "local")
        for folder in (cls.root, cls.local, os.path.join(cls.scratch, "logs")):
            shutil.rmtree(folder, ignore_errors=True)
        for folder in ("orva/usr/sys0002/program", "orva/usr/sys0003/program", "orva/usr/sys0001/plc",
                       "ftphome/updata"):
            os.makedirs(os.path.join(cls.root, folder))
        os.makedirs(cls.local)
        os.environ["CNC_LOGIN_PASSWORD"] = PASSWORD
        env = dict(os.environ, FTPFIXTURE_PASSWORD=PASSWORD)
        # The server is not ours to check: no sanitizer runtime in it.
        env.pop("LD_PRELOAD", None)
        cls.server = subprocess.Popen(
            ["/usr/bin/python3", FIXTURE, "--host", cls.host, "--root", cls.root, "--ftp-home", cls.home,
             "--sync-log", os.path.join(cls.scratch, "sync.log")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        if b"ftpfixture ready" not in cls.server.stdout.readline():
            raise RuntimeError("FTP server did not start")
        cls.lib = load_library()
        cls.lib.removeTargetCnc(ID)
        assert cls.lib.addTargetCnc(ID, 1, cls.host.encode(), 0)
        cls.lib.getErrorDeb(1, ID)

    @classmethod
    def tearDownClass(cls):
        cls.lib.getErrorDeb(0, ID)
        cls.lib.removeTargetCnc(ID)
        cls.server.terminate()
        cls.server.wait(10)

    def setUp(self):
        os.environ["CNC_LOGIN_PASSWORD"] = PASSWORD
        # The server can lose a session that opens while an active-mode one
        # is still closing.
        time.sleep(0.3)

    def local_file(self, name, data):
        path = os.path.join(self.local, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def remote(self, path):
        full = os.path.join(self.root, path.lstrip("/"))
        if not os.path.exists(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def comm_log(self):
        text = b""
        for path in sorted(glob.glob(os.path.join(self.scratch, "logs", "CommLog*"))):
            with open(path, "rb") as f:
                text += f.read()
        return text

    def progress(self):
        return self.lib.getFtpUploadFileProgress(ID)

    def test_1_absent_id_and_no_transfer_yet(self):
        lib = self.lib
        self.assertEqual(lib.getFtpUploadFileProgress(77), 1.0)
        self.assertEqual(self.progress(), 0.0)
        self.assertEqual(lib.ftpUploadFile(1, 1, b"/x", b"", 77), 1)
        self.assertEqual(lib.ftpUploadFileDes(b"/x", b"/orva/", b"", 77), 1)
        self.assertEqual(lib.ftpUpdateSystem(b"/x", b"", 77), 1)
        self.assertEqual(lib.ftpMkdir(b"/orva/x", b"", 77), 1)

    def test_refused_arguments(self):
        lib = self.lib
        path = self.local_file("O5", b"G0").encode()
        host = self.host.encode()
        self.assertEqual(lib.ftpUploadFile(2, 1, path, host, ID), 1)
        for channel in (0, 100, -1):
            self.assertEqual(lib.ftpUploadFile(1, channel, path, host, ID), 1)
        # Texts too long for their record fields: nothing is cut or started.
        self.assertEqual(lib.ftpUploadFileDes(path, b"/orva/" + b"d" * 500, host, ID), 1)
        self.assertEqual(lib.ftpMkdir(b"/orva/" + b"d" * 500, host, ID), 1)
        self.assertEqual(lib.ftpMkdir(b"/orva/x", b"1" * 20, ID), 1)
        os.environ["CNC_LOGIN_PASSWORD"] = "p" * 20
        self.assertEqual(lib.ftpMkdir(b"/orva/x", host, ID), 1)

    def test_program_files_with_crlf_list(self):
        first = self.local_file("O1000", b"O1000\nG0 X1\nM30\n")
        second = self.local_file("O2000", bytes(range(256)) * 40)
        files = (first + "\r\n" + second + "\r\n\r\n" + first).encode()
        self.assertEqual(self.lib.ftpUploadFile(1, 2, files, self.host.encode(), ID), 0)
        # O1000 goes up twice: read only while no put of it is under way.
        self.assertTrue(wait_for(lambda: self.remote("/orva/usr/sys0002/program/O2000") == bytes(range(256)) * 40
                                 and self.remote("/orva/usr/sys0002/program/O1000") == b"O1000\nG0 X1\nM30\n"
                                 and self.progress() == 100.0))
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "orva/usr/sys0002/program"))),
                         ["O1000", "O2000"])

    def test_progress_reaches_100_only_at_the_end(self):
        data = os.urandom(8 * 1024 * 1024)
        path = self.local_file("big.bin", data)
        self.assertEqual(self.lib.ftpUploadFileDes(path.encode(), b"/orva/usr/sys0001/plc/", self.host.encode(), ID), 0)
        seen = []
        deadline = time.time() + 60
        while time.time() < deadline:
            value = self.progress()
            if not seen or seen[-1] != value:
                seen.append(value)
            if value == 100.0:
                self.assertEqual(self.remote("/orva/usr/sys0001/plc/big.bin"), data)
                break
            time.sleep(0.002)
        self.assertEqual(seen[-1], 100.0)
        self.assertEqual(seen, sorted(seen))
        self.assertTrue(all(v == int(v) for v in seen))

    def test_system_update_as_ftp_account(self):
        path = self.local_file("update.pkg", b"PKG" * 1000)
        self.assertEqual(self.lib.ftpUpdateSystem(path.encode(), self.host.encode(), ID), 0)
        target = os.path.join(self.home, "updata", "update.pkg")
        self.assertTrue(wait_for(lambda: os.path.exists(target) and self.progress() == 100.0))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"PKG" * 1000)

    def test_make_folder(self):
        self.assertEqual(self.lib.ftpMkdir(b"/orva/usr/newdir", self.host.encode(), ID), 0)
        self.assertTrue(wait_for(lambda: os.path.isdir(os.path.join(self.root, "orva/usr/newdir"))))
        self.assertTrue(wait_for(lambda: self.progress() == 100.0))

    def test_chinese_names(self):
        """Names come in as UTF-8 and land on the controller as they were given."""
        program = self.local_file("零件程序", b"O1\nM30\n")
        host = self.host.encode()
        self.assertEqual(self.lib.ftpUploadFile(1, 3, program.encode(), host, ID), 0)
        self.assertTrue(wait_for(lambda: self.remote("/orva/usr/sys0003/program/零件程序") == b"O1\nM30\n"
                                 and self.progress() == 100.0))
        time.sleep(0.3)
        self.assertEqual(self.lib.ftpMkdir("/orva/usr/新目录".encode(), host, ID), 0)
        self.assertTrue(wait_for(lambda: "新目录" in os.listdir(os.path.join(self.root, "orva/usr"))
                                 and self.progress() == 100.0))
        time.sleep(0.3)
        self.assertEqual(self.lib.ftpUploadFileDes(program.encode(), "/orva/usr/新目录/".encode(), host, ID), 0)
        self.assertTrue(wait_for(lambda: os.listdir(os.path.join(self.root, "orva/usr/新目录")) == ["零件程序"]
                                 and self.progress() == 100.0))

    def test_wrong_password_uploads_nothing(self):
        os.environ["CNC_LOGIN_PASSWORD"] = "wrong"
        path = self.local_file("O3000", b"G1")
        stopped = self.comm_log().count(LOGIN_STOP)
        self.assertEqual(self.lib.ftpUploadFile(0, 1, path.encode(), self.host.encode(), ID), 0)
        self.assertTrue(wait_for(lambda: self.comm_log().count(LOGIN_STOP) > stopped))
        self.assertIsNone(self.remote("/orva/usr/sys0001/plc/O3000"))
        self.assertEqual(self.progress(), 0.0)

    def test_z_password_never_logged(self):
        self.assertTrue(glob.glob(os.path.join(self.scratch, "logs", "CommLog*")))
        text = self.comm_log()
        self.assertIn(b"ftpUploadFile", text)
        self.assertNotIn(PASSWORD.encode(), text)


if __name__ == "__main__":
    unittest.main()
