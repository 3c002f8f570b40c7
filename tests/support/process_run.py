"""The process runner of the Python tests (as ProcessRun is the C++
tests'): runs a program with its standard input closed and a time limit,
and keeps its status and output whole. A run that does not end within the
limit is killed and marked as hung."""
import subprocess


class Run:
    def __init__(self, status, out, err, hung):
        self.status = status
        self.out = out
        self.err = err
        self.hung = hung

    def lines(self):
        """Console lines (each must end with CR LF)."""
        text = self.out.decode("latin-1")
        return text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")


def run(argv, env=None, limit=120):
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        out, err = proc.communicate(timeout=limit)
        return Run(proc.returncode, out, err, False)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return Run(proc.returncode, out, err, True)
