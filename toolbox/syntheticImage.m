function [img, truth] = syntheticImage(seed, H, W, nRegions)
%SYNTHETICIMAGE Colour image with an exact ground-truth segmentation.
%   [IMG, TRUTH] = SYNTHETICIMAGE(SEED, H, W, NREGIONS) draws about NREGIONS
%   random regions with curved boundaries on an H x W grid and paints each
%   with its own colour, a linear shading, a striped texture and pixel
%   noise.  IMG is double H x W x 3 in [0, 1]; TRUTH is an int32 H x W map
%   of 4-connected regions labelled 1..M.  The same SEED gives the same
%   image in every host.  Defaults: H = 321, W = 481, NREGIONS = 40.
if nargin < 2, H = 321; end
if nargin < 3, W = 481; end
if nargin < 4, nRegions = 40; end
draw = makeStream(seed);

% Regions: nearest seed point in a smoothly warped plane, so boundaries
% bend; weights on the distances vary the region sizes.
[rows, cols] = ndgrid(1:H, 1:W);
warpR = zeros(H, W); warpC = zeros(H, W);
for k = 1:4
  wavelength = 60 + 160 * draw(1);
  angle = 2 * pi * draw(1);
  amplitude = 6 + 10 * draw(1);
  phase = 2 * pi * draw(2);
  along = (rows * cos(angle) + cols * sin(angle)) * 2 * pi / wavelength;
  warpR = warpR + amplitude * sin(along + phase(1));
  warpC = warpC + amplitude * cos(along + phase(2));
end
seedR = 1 + (H - 1) * draw(nRegions);
seedC = 1 + (W - 1) * draw(nRegions);
weight = 0.7 + 0.6 * draw(nRegions);
pr = rows(:) + warpR(:);
pc = cols(:) + warpC(:);
best = inf(H * W, 1);
truth = zeros(H * W, 1);
for s = 1:nRegions
  d = ((pr - seedR(s)).^2 + (pc - seedC(s)).^2) * weight(s)^2;
  closer = d < best;
  best(closer) = d(closer);
  truth(closer) = s;
end
truth = relabelRegions(reshape(truth, H, W), 40);
count = double(max(truth(:)));

% Paint: base colour, shading along a random direction, stripes.
base = 0.1 + 0.8 * reshape(draw(3 * count), count, 3);
shadeAngle = 2 * pi * draw(count);
shadeGain = 0.25 * (draw(count) - 0.5) / 100;
stripeAngle = 2 * pi * draw(count);
stripePeriod = 4 + 10 * draw(count);
stripeGain = 0.06 * draw(count);
t = double(truth(:));
along = rows(:) .* cos(shadeAngle(t)) + cols(:) .* sin(shadeAngle(t));
centreAlong = accumarray(t, along) ./ accumarray(t, 1);
shade = shadeGain(t) .* (along - centreAlong(t)) * 100 / 50;
across = rows(:) .* cos(stripeAngle(t)) + cols(:) .* sin(stripeAngle(t));
stripes = stripeGain(t) .* sin(2 * pi * across ./ stripePeriod(t));
u1 = max(draw(3 * H * W), 2^-32);
u2 = draw(3 * H * W);
noise = 0.035 * sqrt(-2 * log(u1)) .* cos(2 * pi * u2);
img = zeros(H * W, 3);
for ch = 1:3
  img(:, ch) = base(t, ch) + shade + stripes * (1 + 0.3 * ch) ...
    + noise((ch - 1) * H * W + (1:H * W));
end
img = reshape(min(max(img, 0), 1), H, W, 3);
end

function draw = makeStream(seed)
% Successive calls draw(n) return the next n numbers of the seed's stream.
position = 0;
  function u = next(n)
    u = hashUniform(seed, position + (1:n)');
    position = position + n;
  end
draw = @next;
end
