#!/usr/bin/python3
"""Starts a PostgreSQL cluster with scripts/lib/postgres.sh on a port another
socket already holds: the failure must name the server log, show why it
failed and say how to pick another port."""
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import unittest

kRoot = pathlib.Path(__file__).resolve().parents[2]
kPostgres = kRoot / "scripts" / "lib" / "postgres.sh"


def HasPostgres():
    return any(pathlib.Path("/usr/lib/postgresql").glob("*/bin/pg_ctl"))


class PgStartFailureTest(unittest.TestCase):
    @unittest.skipUnless(HasPostgres(), "no PostgreSQL server binaries")
    def test_taken_port_names_the_log_and_the_port_variable(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            cluster = tempfile.mkdtemp(prefix="vantorel-pg-start.")
            try:
                script = f'source "{kPostgres}" && pg_init_cluster "$1" probe secret && pg_start_cluster "$1" "$2"'
                result = subprocess.run(["bash", "-c", script, "start", cluster, str(port)], capture_output=True,
                                        text=True, timeout=120)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                self.assertIn(os.path.join(cluster, "server.log"), result.stderr)
                self.assertIn("Address already in use", result.stderr)
                self.assertIn("VANTOREL_PG_PORT", result.stderr)
            finally:
                subprocess.run(["bash", "-c", f'source "{kPostgres}" && pg_stop_cluster "$1" immediate', "stop",
                                cluster], capture_output=True)
                shutil.rmtree(cluster, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
