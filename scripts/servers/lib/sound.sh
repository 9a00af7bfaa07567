# What the sound server scripts (pulse.sh, pipewire.sh) share: the test
# devices and the client files.

# The devices, as module lines (the module, then its arguments as the server
# takes them: property lists keep their single quotes).
#   sinks    speakers  "Speakers (Null Output)"          (default sink)
#            headset   "Headset Earphone"                 intended role phone
#            hdmi      "Digital Output (HDMI) – Ünïcødé Long Name"
#   sources  loopmic   "Microphone (Loopback)"  = speakers.monitor (default)
#            headmic   "Headset Microphone"     = headset.monitor, role phone
# shellcheck disable=SC2034  # used by the scripts that source this file
sound_devices=(
  "module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties='device.description=\"Speakers (Null Output)\"'"
  "module-null-sink sink_name=headset rate=48000 channels=2 sink_properties='device.description=\"Headset Earphone\" device.intended_roles=\"phone\"'"
  "module-null-sink sink_name=hdmi rate=48000 channels=2 sink_properties='device.description=\"Digital Output (HDMI) – Ünïcødé Long Name\"'"
  "module-remap-source master=speakers.monitor source_name=loopmic source_properties='device.description=\"Microphone (Loopback)\"'"
  "module-remap-source master=headset.monitor source_name=headmic source_properties='device.description=\"Headset Microphone\" device.intended_roles=\"phone\"'"
)
# shellcheck disable=SC2034
sound_sinks=(speakers headset hdmi)

# sound_client_files DIR: an empty cookie and a client configuration that
# never starts a server of its own.
sound_client_files() {
  : >"$1/cookie"
  printf 'autospawn = no\ncookie-file = %s\n' "$1/cookie" >"$1/client.conf"
}
