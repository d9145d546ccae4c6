function results = timeSegmentImage(tool, scenarios, rounds, options)
%TIMESEGMENTIMAGE segmentImage called from the host against OpenCV SLIC and SEEDS.
%   RESULTS = TIMESEGMENTIMAGE(TOOL, SCENARIOS, ROUNDS, OPTIONS) times
%   segmentImage (OPTIONS, default struct(): the default engine) on the
%   toolbox's synthetic images and, on the same image right after each
%   call, OpenCV's SLIC and SEEDS through TOOL (pipeline_eval_tool peers,
%   one thread, its own timing of the peer calls alone, each after one
%   untimed run; ours also follow one untimed call). segmentImage runs
%   on the image as generated (double) and on the image rounded to 8 bits,
%   which is what the peers are given. SCENARIOS is a cell
%   of {H, W, K, nImages} rows (default: 481 x 321 at K = 400 with 24 images,
%   1280 x 720 at K = 400 with 8); each image is segmented ROUNDS times
%   (default 3). Prints per scenario the median milliseconds of each tool
%   with quartiles, our ratio to each peer (of the medians, and the median
%   of the per-image ratios with quartiles), and the quality of our labels.
if nargin < 2 || isempty(scenarios)
  scenarios = {321, 481, 400, 24; 720, 1280, 400, 8};
end
if nargin < 3 || isempty(rounds), rounds = 3; end
if nargin < 4, options = struct(); end
results = struct('H', {}, 'W', {}, 'K', {}, 'ours', {}, 'ours8', {}, 'slic', {}, 'seeds', {}, 'recall', {}, ...
                 'underseg', {});
for s = 1:size(scenarios, 1)
  [H, W, K, nImages] = scenarios{s, :};
  images = cell(1, nImages); truths = cell(1, nImages);
  for k = 1:nImages
    [images{k}, truths{k}] = syntheticImage(k, H, W);
  end
  segmentImage(images{1}, K, options);     % loads the module and builds the tables once
  ours = zeros(rounds, nImages); ours8 = ours; slic = ours; seeds = ours;
  recall = zeros(1, nImages); underseg = recall; regions = recall;
  for r = 1:rounds
    for k = 1:nImages
      % The peers' timed runs follow an untimed run in their own process;
      % ours follow one too, since the peer process that ran just before
      % leaves this process's memory cold (on a virtual machine that hands
      % freed memory back to its host, the first call would pay for that).
      segmentImage(images{k}, K, options);
      started = tic;
      labels = segmentImage(images{k}, K, options);
      ours(r, k) = 1000 * toc(started);
      rounded = uint8(255 * images{k});   % as the peers' 8-bit input
      started = tic;
      segmentImage(rounded, K, options);
      ours8(r, k) = 1000 * toc(started);
      [status, out] = system(sprintf('%s peers %d %d %d %d 1', shellQuote(tool), k, H, W, K));
      assert(status == 0, sprintf('%s failed: %s', tool, out));
      peer = sscanf(out, '%f');
      slic(r, k) = peer(1); seeds(r, k) = peer(2);
      if r == 1
        m = segmentationMetrics(labels, truths{k}, 2);
        recall(k) = m.boundaryRecall; underseg(k) = m.underseg; regions(k) = m.regions;
      end
    end
  end
  fprintf('\n%d x %d, K = %d: %d synthetic images, %d rounds, one thread\n', W, H, K, nImages, rounds);
  fprintf('segmentImage: recall %.4f, undersegmentation %.4f, %.0f regions\n', ...
          mean(recall), mean(underseg), mean(regions));
  fprintf('| tool | ms median | quartiles | range |\n|---|---:|---:|---:|\n');
  names = {'segmentImage (host call)', 'segmentImage, 8-bit input', 'OpenCV SLIC', 'OpenCV SEEDS'};
  times = {ours(:), ours8(:), slic(:), seeds(:)};
  for t = 1:4
    q = quartiles(times{t});
    fprintf('| %s | %.2f | %.2f-%.2f | %.2f-%.2f |\n', names{t}, q(3), q(2), q(4), q(1), q(5));
  end
  for o = 1:2
    for t = 3:4
      q = quartiles(times{o} ./ times{t});
      fprintf('%s / %s: %.3f of the medians; per image %.3f (quartiles %.3f-%.3f)\n', names{o}, names{t}, ...
              median(times{o}) / median(times{t}), q(3), q(2), q(4));
    end
  end
  results(end + 1) = struct('H', H, 'W', W, 'K', K, 'ours', ours, 'ours8', ours8, 'slic', slic, 'seeds', seeds, ...
                            'recall', mean(recall), 'underseg', mean(underseg)); %#ok<AGROW>
end
end

function q = quartiles(v)
% Minimum, quartiles and maximum, interpolating between order statistics.
v = sort(v(:));
at = @(f) interp1(0:numel(v) - 1, v, f * (numel(v) - 1));
if numel(v) == 1
  q = repmat(v, 1, 5);
else
  q = [v(1), at(0.25), at(0.5), at(0.75), v(end)];
end
end

function quoted = shellQuote(text)
% One shell word holding TEXT literally.
quoted = ['''' strrep(text, '''', '''\''''') ''''];
end
