function showProgress(what, i, n, started)
%SHOWPROGRESS One line of progress: item I of N, elapsed and remaining time.
%   SHOWPROGRESS(WHAT, I, N, STARTED) prints, for the I-th of N items that
%   has just been done (WHAT names them, e.g. 'frame' or 'image'), the time
%   since STARTED (a TIC value) and an estimate of the time left, from the
%   mean time per item so far, on the error stream so that results printed
%   on the output stream stay clean:
%     frame 3 of 8 done, 1.2 s elapsed, about 2.0 s left
elapsed = toc(started);
if i < n
  left = sprintf(', about %s left', duration(elapsed / i * (n - i)));
else
  left = '';
end
fprintf(2, '%s %d of %d done, %s elapsed%s\n', what, i, n, duration(elapsed), left);
if exist('OCTAVE_VERSION', 'builtin')
  fflush(stdout);
  fflush(stderr);
end
end

function text = duration(seconds)
if seconds < 60
  text = sprintf('%.1f s', seconds);
else
  text = sprintf('%d min %02d s', floor(seconds / 60), round(mod(seconds, 60)));
end
end
