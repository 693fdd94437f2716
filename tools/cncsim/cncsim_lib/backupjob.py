"""The controller's backup and update programs as the progress service shows
them, with the files they leave on the controller's FTP side.

Armed on the control port:
  {"cmd":"backup_job", "ftp_root":R, "name":N, "data":D, "step":n,
   "channels":c, "updata":U, "message":M}
A backup runs while variable 120130 holds 1003 (a client writes it): every
backup-percent request ('`') moves it on by step (default 25); at 100 the
backup lies in R/backup/N (D, one character per byte) and the backup message
('a') reads "[N]" followed by M (default "同步完成!"); before that it reads
"备份中 p%". Writing anything else to 120130 ends it. "channels" sets
variable 144202, the channel count.
An installation runs while a file lies in the folder U (the "ftp" account's
updata folder): every install-percent request ('x') moves it on by step and
the install message ('y') reads "update state... p%".
Scripted progress answers ({"cmd":"progress"}) come before these.
"""

import os

from .control import ControlError

BACKUP_COMMAND = 120130
CHANNEL_COUNT = 144202
START_BACKUP = 1003


class BackupJob:
    def __init__(self, ctx):
        self.ctx = ctx
        self.armed = False
        self.ftp_root = None
        self.name = "backup"
        self.data = b""
        self.step = 25
        self.message = "同步完成!"
        self.updata = None
        self.backup_percent = 0
        self.install_percent = 0

    def _backup_running(self):
        return self.ctx.ctl.get(BACKUP_COMMAND) == START_BACKUP

    def _package_waiting(self):
        return bool(self.updata) and os.path.isdir(self.updata) and bool(os.listdir(self.updata))

    def _advance_backup(self):
        if not self._backup_running():
            self.backup_percent = 0
            return
        self.backup_percent = min(100, self.backup_percent + self.step)
        if self.backup_percent == 100 and self.ftp_root:
            folder = os.path.join(self.ftp_root, "backup")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, self.name), "wb") as out:
                out.write(self.data)

    def answer(self, code):
        """The payload for a request byte, or None to leave it to the default."""
        if not self.armed:
            return None
        if code == 0x60:
            self._advance_backup()
            return str(self.backup_percent).encode()
        if code == ord("a"):
            if self.backup_percent == 100:
                return ("[%s]%s" % (self.name, self.message)).encode("utf-8")
            return ("备份中 %d%%" % self.backup_percent).encode("utf-8")
        if code == ord("x"):
            if self._package_waiting():
                self.install_percent = min(100, self.install_percent + self.step)
            return str(self.install_percent).encode()
        if code == ord("y"):
            return ("update state... %d%%" % self.install_percent).encode("utf-8")
        return None


def cmd_backup_job(ctx, request, job):
    for key in ("ftp_root", "updata", "name", "data", "message"):
        if key in request and not isinstance(request[key], str):
            raise ControlError("%r must be a string" % key)
    job.ftp_root = request.get("ftp_root", job.ftp_root)
    job.updata = request.get("updata", job.updata)
    job.name = request.get("name", job.name)
    job.message = request.get("message", job.message)
    try:
        job.data = request.get("data", "").encode("latin-1")
        job.step = max(1, int(request.get("step", job.step)))
    except (UnicodeEncodeError, TypeError, ValueError):
        raise ControlError("'data' holds bytes as characters up to U+00FF; 'step' is an integer")
    if "channels" in request:
        ctx.ctl.set(CHANNEL_COUNT, int(request["channels"]))
    job.backup_percent = 0
    job.install_percent = 0
    job.armed = True
    return {}


def build(ctx):
    """The job, to be the progress service's fallback, and its control command."""
    job = BackupJob(ctx)
    return job, {"backup_job": lambda c, r: cmd_backup_job(c, r, job)}
