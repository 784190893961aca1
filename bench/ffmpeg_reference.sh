# Sourced by the benches that run FFmpeg beside the program, after the test stack's variables: the
# moving test picture, and FFmpeg's inputs and encoders given the program's settings.

# The default total of 3072 kbit/s gives 2944 kbit/s of video, capped at 1.2 times that, with a
# buffer of a tenth of a second at that rate; 4:2:0, CRF 35 capped at 45, rate tolerance 0.1, the
# program's key interval, threads and look-ahead.
ffmpeg_x264=(-c:v libx264 -pix_fmt yuv420p -crf 35 -maxrate 3533k -bufsize 353k -g 75 -level 5.1
    -x264-params "threads=4:rc-lookahead=5:sync-lookahead=0:crf-max=45:ratetol=0.1")
ffmpeg_aac=(-c:a aac -b:a 128k -ar 44100 -ac 2)

# The whole 1920x1080 screen with the pointer, 25 a second, and the test sink's sound. Each input
# gets a queue of 64 packets: with the default of 8 the sound's many small packets hold the grab
# back, which then takes about 13 pictures a second and the output fills the rest with copies.
ffmpeg_inputs=(-thread_queue_size 64 -f x11grab -framerate 25 -video_size 1920x1080 -draw_mouse 1
    -i "$DISPLAY" -thread_queue_size 64 -f pulse -i "$ZARNITH_TEST_SINK.monitor")

# testsrc2 played full screen at 25 a second; SDL's software renderer puts each picture in one
# request, so no grab catches half of one. Sets picture_pid.
start_moving_picture() {
    SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy ffmpeg -nostdin -loglevel error -re -f lavfi \
        -i testsrc2=size=1920x1080:rate=25 -pix_fmt yuv420p -f sdl2 -window_size 1920x1080 \
        -window_borderless 1 bench >/dev/null 2>&1 &
    picture_pid=$!
}

# Pictures in a file that differ from the one before (FFmpeg's mpdecimate): copies a program
# made to fill its rate do not count.
distinct_pictures() {
    ffmpeg -nostdin -i "$1" -an -vf mpdecimate,showinfo -f null - 2>&1 | grep -c ' n: *[0-9]'
}
