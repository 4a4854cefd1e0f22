-- A job history as the first schema wrote it: no serial_number column yet.
CREATE TABLE jobs (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 start_time TEXT NOT NULL, end_time TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,
 host TEXT NOT NULL DEFAULT '', program_version TEXT NOT NULL DEFAULT '',
 station INTEGER NOT NULL DEFAULT 0, link TEXT NOT NULL DEFAULT '',
 interface_path TEXT NOT NULL DEFAULT '', usb_port TEXT NOT NULL DEFAULT '',
 product_version TEXT NOT NULL DEFAULT '', job_kind TEXT NOT NULL DEFAULT '',
 image_path TEXT NOT NULL DEFAULT '', image_name TEXT NOT NULL DEFAULT '',
 image_size INTEGER NOT NULL DEFAULT 0, image_sha256 TEXT NOT NULL DEFAULT '',
 state TEXT NOT NULL, error TEXT NOT NULL DEFAULT '', messages TEXT NOT NULL DEFAULT '[]');
CREATE INDEX jobs_start ON jobs(start_time);
INSERT INTO jobs (start_time, end_time, duration_ms, host, program_version, station, link, interface_path, usb_port,
                  product_version, job_kind, image_path, image_name, image_size, image_sha256, state, error, messages)
VALUES ('2026-06-01T08:00:00.000Z', '2026-06-01T08:00:13.250Z', 13250, 'line-3', '3.0.1.0', 0, 'serial',
        '/dev/ttyUSB0', '', 'TQ1900 V2.1', 'app', '/srv/app.bin', 'app.bin', 65000,
        'aa5ef2b6a1d0b8f3e0c9d7b4a2f1e6c5d8b7a9f0e1d2c3b4a5f6e7d8c9b0a1f2', 'ok', '',
        '["版本信息: TQ1900 V2.1\r\n","升级成功.\r\n"]'),
       ('2026-06-01T08:01:00.000Z', '2026-06-01T08:01:02.000Z', 2000, 'line-3', '3.0.1.0', 2, 'usb-low',
        'hid:1-4.2:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}', '1-4.2', '', 'app',
        '/srv/app.bin', 'app.bin', 65000, 'aa5ef2b6a1d0b8f3e0c9d7b4a2f1e6c5d8b7a9f0e1d2c3b4a5f6e7d8c9b0a1f2',
        'failed', 'timeout', '["错误: 等待超时 !\r\n","错误: 升级失败 !\r\n"]');
PRAGMA user_version = 1;
