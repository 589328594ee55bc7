#!/bin/bash
# resize.sh BOARD RENDER_DRIVER(empty=default)
cd /tmp/t35dbg
DISPLAY=:94 SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=$2 taskset -c 10-14 $1 > r.out 2> r.err &
pid=$!
sleep 3
echo "start $(grep VmRSS /proc/$pid/status)"
id=$(DISPLAY=:94 xdotool search --sync --name Brivel-OKTR | head -n 1)
DISPLAY=:94 xdotool windowsize $id 32767 32767
for t in 1 5 10 20 30; do
  sleep_for=$t
  sleep $(( t - ${prev:-0} )); prev=$t
  echo "t=$t $(grep VmRSS /proc/$pid/status) $(DISPLAY=:94 xdotool getwindowgeometry $id | grep Geometry)"
done
kill $pid; wait $pid
