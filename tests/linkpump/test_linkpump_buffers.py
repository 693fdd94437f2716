"""Remote DNC buffers of liblinkpump.so through ctypes against the simulator:
arguments and dead handles, the states and their texts, MDI and DNC writes,
a full controller memory that drains, a lost link, closing mid-reply."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_linkpump_exports import SimTestCase, wait_for  # noqa: E402

SENDING, FULL, OPENING, CLOSED, ERROR, EMPTY = range(6)


class TestLinkpumpBuffers(SimTestCase):
    def setUp(self):
        self.sim.control(cmd="clear_faults")
        self.sim.control(cmd="dnc_capacity", value=65536)
        self.handles = []

    def tearDown(self):
        for handle in self.handles:
            self.lib.bufClose(handle)

    def open(self, mode, channel=1, host=None):
        handle = self.lib.bufOpen((host or self.host).encode(), mode, channel)
        self.assertIsNotNone(handle)
        self.handles.append(handle)
        return handle

    def open_settled(self, mode):
        handle = self.open(mode)
        self.assertTrue(wait_for(lambda: self.lib.getBufState(handle) == EMPTY))
        return handle

    def texts(self):
        return [f[:2] for f in self.sim.received()]

    def test_arguments_and_dead_handles(self):
        lib = self.lib
        host = self.host.encode()
        for ip, mode, channel in ((host, 2, 1), (host, 0, 0), (host, 1, 100), (None, 0, 1)):
            self.assertIsNone(lib.bufOpen(ip, mode, channel))
        handle = lib.bufOpen(host, 1, 1)
        self.assertTrue(lib.bufClose(handle))
        # Null, never opened and closed handles alike.
        for dead in (None, 0x7777, handle):
            self.assertEqual(lib.getBufState(dead), ERROR)
            self.assertIsNone(lib.getBufStateInf(dead))
            self.assertEqual(lib.getBufValidCnt(dead), 0)
            self.assertFalse(lib.bufWrite(dead, b"G0"))
            self.assertFalse(lib.bufClear(dead))
            self.assertFalse(lib.bufClose(dead))

    def test_unreachable_controller(self):
        net = self.host.rsplit(".", 1)[0]
        handle = self.open(1, host=net + ".254")
        self.assertTrue(wait_for(lambda: not self.lib.bufWrite(handle, b"G0"), 3))
        self.assertEqual(self.lib.getBufState(handle), CLOSED)
        self.assertEqual(self.lib.getBufStateInf(handle), b"")
        self.assertEqual(self.lib.getBufValidCnt(handle), 0)

    def test_open_states_and_room(self):
        lib = self.lib
        for mode, room in ((1, 480000), (0, 102400)):
            self.sim.control(cmd="clear_received")
            handle = self.open(mode, channel=2)
            seen = set()
            self.assertTrue(wait_for(lambda: seen.add(lib.getBufState(handle)) or EMPTY in seen))
            self.assertEqual(lib.getBufStateInf(handle), b"Command queue is empty.")
            self.assertEqual(lib.getBufValidCnt(handle), room)
            kind = b"\x01" if mode == 1 else b"\x05"
            self.assertEqual(self.sim.received()[0], b"d\x01\x02" + kind + (b"DNC" if mode else b"MDI"))

    def test_mdi_write_pieces_and_room(self):
        lib = self.lib
        handle = self.open_settled(0)
        self.sim.control(cmd="clear_received")
        text = bytes(48 + i % 40 for i in range(1000))
        self.assertTrue(lib.bufWrite(handle, text))
        self.assertEqual(lib.getBufValidCnt(handle), 101400)
        self.assertTrue(wait_for(lambda: len(self.sim.received()) == 4))
        self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY))
        frames = self.sim.received()
        self.assertEqual([len(f) - 2 for f in frames[:3]], [480, 480, 40])
        self.assertEqual(frames[3][:2], b"d\x04")
        self.assertEqual(self.sim.control(cmd="mdi")["text"].encode("latin-1"), text)
        # A clear opens the file again, empties it and makes room.
        self.sim.control(cmd="clear_received")
        self.assertTrue(lib.bufClear(handle))
        self.assertEqual(lib.getBufValidCnt(handle), 102400)
        self.assertTrue(wait_for(lambda: len(self.sim.received()) == 2))
        opened, emptied = self.sim.received()
        self.assertEqual(opened[:2], b"d\x01")
        self.assertEqual(emptied, b"d\x03")
        self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY))
        self.assertEqual(self.sim.control(cmd="mdi")["text"], "")
        # Accepted until more than 102400 bytes are written.
        big = b"X" * 102401
        self.assertTrue(lib.bufWrite(handle, big))
        self.assertEqual(lib.getBufValidCnt(handle), 0)
        self.assertFalse(lib.bufWrite(handle, b"Y"))
        self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 30))
        self.assertEqual(self.sim.control(cmd="mdi")["text"].encode("latin-1"), big)
        self.assertEqual(lib.getBufStateInf(handle), b"Command queue is empty.")

    def test_text_outside_seven_bits_is_refused(self):
        handle = self.open_settled(1)
        self.sim.control(cmd="clear_received")
        self.assertFalse(self.lib.bufWrite(handle, b"G0 X\x80"))
        self.assertEqual(self.lib.getBufValidCnt(handle), 480000)
        time.sleep(0.1)
        self.assertEqual(self.sim.received(), [])

    def test_program_through_full_memory_arrives_whole(self):
        lib = self.lib
        self.sim.control(cmd="dnc_capacity", value=1500)
        handle = self.open_settled(1)
        program = b"".join(b"N%d G1 X%d Y%d\n" % (i, i, -i) for i in range(600))
        chunks = [program[i:i + 700] for i in range(0, len(program), 700)]
        deadline = time.time() + 60
        while chunks and time.time() < deadline:
            if lib.bufWrite(handle, chunks[0]):
                chunks.pop(0)
            else:
                time.sleep(0.01)
        self.assertEqual(chunks, [])
        states = set()

        def drained():
            states.add(lib.getBufState(handle))
            if self.sim.control(cmd="dnc")["full"]:
                states.add(lib.getBufState(handle))
                self.sim.control(cmd="drain", bytes=1000)
            return lib.getBufState(handle) == EMPTY

        self.assertTrue(wait_for(drained, 30))
        self.assertEqual(self.sim.control(cmd="dnc")["text"].encode("latin-1"), program)
        self.assertIn(FULL, states)

    def test_refused_block_goes_again(self):
        lib = self.lib
        program = b"".join(b"N%04d G1 X%04d\n" % (i, i) for i in range(160))
        self.assertEqual(len(program), 2400)
        appends = [b"d\x02" + program[i:i + 480] for i in range(0, 2400, 480)]
        send_next = b"d\x05"
        # The third append refused: with the error reply it goes again at
        # once; with memory full, once the controller has room again.
        cases = ((dict(kind="error"), appends[:3] + appends[2:]),
                 (dict(kind="reply", hex="640203"), appends[:3] + [send_next] + appends[2:]))
        for fault, sent in cases:
            with self.subTest(fault=fault["kind"]):
                handle = self.open_settled(1)
                self.sim.control(cmd="clear_received")
                self.sim.control(cmd="fault", nth=3, request=0x64, **fault)
                self.assertTrue(lib.bufWrite(handle, program))
                self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 20))
                self.assertEqual(self.sim.control(cmd="dnc")["text"].encode(), program)
                self.assertEqual([f for f in self.sim.received() if f[:2] in (b"d\x02", send_next)], sent)
                self.sim.control(cmd="clear_faults")
                lib.bufClose(handle)

    def test_late_reply_is_awaited_not_sent_twice(self):
        lib = self.lib
        handle = self.open_settled(1)
        for ms in (700, 1500):
            with self.subTest(ms=ms):
                self.sim.control(cmd="clear_received")
                self.sim.control(cmd="dnc_capacity", value=65536)
                self.sim.control(cmd="fault", kind="delay", nth=1, ms=ms)
                line = b"N%d G1 X10\n" % ms
                self.assertTrue(lib.bufWrite(handle, line))
                self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 10))
                time.sleep(0.3)
                self.assertEqual(self.sim.received(), [b"d\x02" + line])
                self.sim.control(cmd="clear_faults")
        self.assertEqual(self.sim.control(cmd="dnc")["text"], "N700 G1 X10\nN1500 G1 X10\n")

    def test_late_replies_answer_only_their_own_frame(self):
        lib = self.lib
        self.sim.control(cmd="clear_received")
        # Both opens answered 1.2 s late, so the second is sent before the
        # first is answered and its reply comes while the first block waits
        # for its own; that block is refused.
        self.sim.control(cmd="fault", kind="delay", nth=1, request=0x64, ms=1200)
        self.sim.control(cmd="fault", kind="delay", nth=2, request=0x64, ms=1200)
        self.sim.control(cmd="fault", kind="reply", nth=3, request=0x64, hex="640201")
        handle = self.open(1)
        blocks = [b"N1 G1 X1\n", b"N2 G1 X2\n", b"N3 G1 X3\n"]
        for block in blocks:
            self.assertTrue(wait_for(lambda: lib.bufWrite(handle, block), 10))
        self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 20))
        time.sleep(1.5)
        self.assertEqual(lib.getBufState(handle), EMPTY)
        self.assertEqual(self.sim.control(cmd="dnc")["text"].encode(), b"".join(blocks))
        appends = [f for f in self.sim.received() if f[:2] == b"d\x02"]
        self.assertEqual(appends, [b"d\x02" + blocks[0]] + [b"d\x02" + b for b in blocks])

    def test_lost_text_reply_leaves_an_uncertain_error(self):
        lib = self.lib
        for mode, lost in ((1, 1), (0, 2)):  # DNC: the append; MDI: the file end
            with self.subTest(mode=mode):
                handle = self.open_settled(mode)
                self.sim.control(cmd="clear_received")
                self.sim.control(cmd="fault", kind="drop", nth=lost)
                self.assertTrue(lib.bufWrite(handle, b"N1 G1 X10\n"))
                self.assertTrue(wait_for(lambda: lib.getBufState(handle) == ERROR, 10))
                self.assertIn(b"may or may not have arrived", lib.getBufStateInf(handle))
                time.sleep(1.0)
                # Neither sent again nor reported finished; the caller decides.
                self.assertEqual(lib.getBufState(handle), ERROR)
                self.assertEqual(len(self.sim.received()), lost)
                self.assertFalse(lib.bufWrite(handle, b"N2 G0\n"))
                self.assertEqual(lib.getBufValidCnt(handle), 0)
                self.sim.control(cmd="clear_faults")
                # A clear starts the file again.
                self.assertTrue(lib.bufClear(handle))
                self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 5))
                self.assertTrue(lib.bufWrite(handle, b"N3 G0\n"))
                self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 5))
                text = self.sim.control(cmd="dnc" if mode else "mdi")["text"]
                self.assertEqual(text, "N3 G0\n")
                self.lib.bufClose(handle)
                self.handles.remove(handle)

    def test_lost_open_reply_is_asked_again(self):
        lib = self.lib
        self.sim.control(cmd="clear_received")
        self.sim.control(cmd="fault", kind="drop", nth=1)
        handle = self.open(1)
        self.assertTrue(wait_for(lambda: lib.getBufState(handle) == EMPTY, 10))
        opened = self.sim.received()
        self.assertEqual(len(opened), 2)
        self.assertEqual(opened[0], opened[1])

    def test_lost_link_gives_closed_with_text(self):
        lib = self.lib
        handle = self.open_settled(1)
        self.sim.control(cmd="fault", kind="close", nth=1)
        self.assertTrue(lib.bufWrite(handle, b"G0"))
        self.assertTrue(wait_for(lambda: lib.getBufState(handle) == CLOSED, 5))
        self.assertEqual(lib.getBufStateInf(handle), b"connection lost.")
        self.assertFalse(lib.bufWrite(handle, b"G0"))

    def test_close_during_delayed_reply(self):
        lib = self.lib
        handle = self.open_settled(1)
        self.sim.control(cmd="fault", kind="delay", nth=1, ms=3000)
        self.assertTrue(lib.bufWrite(handle, b"G0"))
        time.sleep(0.1)
        text = lib.getBufStateInf(handle)
        started = time.time()
        self.assertTrue(lib.bufClose(handle))
        self.handles.remove(handle)
        self.assertLess(time.time() - started, 1.0)
        self.assertEqual(text, b"Command queue is empty.")
        self.assertEqual(lib.getBufState(handle), ERROR)


if __name__ == "__main__":
    unittest.main()
